// Redirects are navigations of their own (cases/redirect.py): this page
// comes from a dev server whose /go answers with a redirect to another
// site, which the browser gets before that site is asked for anything; a
// frame's redirect to the other site loads in the frame. E2E.param is the
// other site.
(async function () {
  "use strict";
  const other = E2E.param;
  const probe = window.bridge.services.E2EProbe;
  async function opened(part) {
    return (await probe.opened({})).urls.filter(function (u) { return u.indexOf(part) >= 0; });
  }
  await E2E.check("a frame's redirect to another site loads in the frame", async function () {
    const said = new Promise(function (resolve, reject) {
      window.addEventListener("message", function (e) { if (e.origin === other && e.data === "framed") resolve(); });
      setTimeout(function () { reject(new Error("the redirected frame never loaded")); }, 15000);
    });
    const frame = document.createElement("iframe");
    frame.src = "/go?to=/framed.html";
    document.body.appendChild(frame);
    await said;
  });
  await E2E.check("the main frame's redirect to another site goes to the browser", async function () {
    const start = location.href;
    location.href = "/go?to=/target";
    for (let i = 0; i < 200 && (await opened("/target")).length === 0; i++) await E2E.sleep(50);
    E2E.equal(await opened("/target"), [other + "/target"], "what the handler got");
    E2E.equal(location.href, start, "the page");
    E2E.equal((await probe.echo({ still: 1 })).still, 1, "the bridge");
  });
  E2E.done();
})();
