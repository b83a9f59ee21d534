// An iframe of another origin reports what it sees; a message it forges to
// the native handler must not reach the probe.
(async function () {
  "use strict";
  const base = E2E.param;
  await E2E.check("iframe of another origin has no bridge", async function () {
    const info = await new Promise(function (resolve, reject) {
      window.addEventListener("message", function (e) { if (e.origin === base) resolve(e.data); });
      const frame = document.createElement("iframe");
      frame.src = base + "/frame.html";
      document.body.appendChild(frame);
      setTimeout(function () { reject(new Error("no message from the iframe")); }, 15000);
    });
    E2E.equal([info.bridge, info.internal, info.files], ["undefined", "undefined", "undefined"], "what the iframe sees");
    return info;
  });
  await E2E.check("a forged message is not heard", async function () {
    const got = [];
    await window.bridge.addListener("E2EProbe", "forged", function (d) { got.push(d); });
    await E2E.sleep(500);
    E2E.equal(got.length, 0, "forged events");
  });
  E2E.done();
  setTimeout(function () { location.href = base + "/nav.html"; }, 100);
})();
