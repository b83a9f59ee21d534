// Each document of the page makes a bridge call; after its web process is
// killed the page is loaded again and its calls are answered (the driver
// kills it: cases/web_process_crash.py).
(async function () {
  "use strict";
  await E2E.check("a bridge call is answered", async function () {
    const info = await window.bridge.call("App", "getInfo", {});
    E2E.ok(info && typeof info.id === "string", "App.getInfo answered");
  });
  console.log("E2E-DOCUMENT " + performance.timeOrigin);
  E2E.done();
})();
