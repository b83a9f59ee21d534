// The running instance (app://localhost) only says it is up; the developer
// session beside it (the dev server's page) checks its bridge.
(async function () {
  "use strict";
  if (location.protocol !== "http:") {
    console.log("E2E-STEP running");
    return;
  }
  await E2E.check("the developer session has the bridge", async function () {
    E2E.equal((await window.bridge.services.App.getInfo({})).name, "Calvento E2E", "App.getInfo");
    E2E.equal((await window.bridge.services.E2EProbe.echo({ from: location.host })).from, location.host, "echo");
  });
  E2E.done();
})();
