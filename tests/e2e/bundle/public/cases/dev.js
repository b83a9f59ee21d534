// calvento dev --url: this page comes from a dev server on 127.0.0.1 and
// has the bridge; E2E.param is a second loopback server (another port),
// whose pages get none. The case file presses F5 after the first load.
(async function () {
  "use strict";
  const second = E2E.param;
  const load = Number(sessionStorage.getItem("load") || 0) + 1;
  sessionStorage.setItem("load", String(load));
  if (load > 1) {
    await E2E.check("the reloaded page has the bridge", async function () {
      E2E.equal((await window.bridge.services.E2EProbe.echo({ again: load })).again, load, "echo");
    });
    E2E.done();
    console.log("E2E-STEP load " + load);
    return;
  }
  await E2E.check("the dev server's page has the bridge", async function () {
    E2E.equal(location.protocol, "http:", "the page's scheme");
    E2E.equal((await window.bridge.services.E2EProbe.echo({ from: location.host })).from, location.host, "echo");
    E2E.equal((await window.bridge.services.App.getInfo({})).name, "Calvento E2E", "App.getInfo");
  });
  await E2E.check("localUrl works from the dev origin", async function () {
    const file = await window.bridge.services.E2EProbe.writeFile({ name: "dev.bin", size: 1000 });
    const response = await fetch(window.bridge.localUrl(file.path), { headers: { Range: "bytes=10-19" } });
    const bytes = new Uint8Array(await response.arrayBuffer());
    E2E.equal([response.status, Array.from(bytes)], [206, [10, 11, 12, 13, 14, 15, 16, 17, 18, 19]], "a range");
  });
  await E2E.check("a second loopback origin gets no bridge", async function () {
    const info = await new Promise(function (resolve, reject) {
      window.addEventListener("message", function (e) { if (e.origin === second) resolve(e.data); });
      const frame = document.createElement("iframe");
      frame.src = second + "/frame.html";
      document.body.appendChild(frame);
      setTimeout(function () { reject(new Error("no message from the iframe")); }, 15000);
    });
    E2E.equal([info.bridge, info.internal], ["undefined", "undefined"], "what the iframe sees");
    location.href = second + "/away.html";
    await E2E.sleep(300);
    E2E.equal(location.protocol + "//" + location.host, window.origin, "the main frame");
  });
  console.log("E2E-STEP load 1");
})();
