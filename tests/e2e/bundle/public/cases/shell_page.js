// A main-frame page of the application's own origin that cannot load: in
// `run` the page goes to a file that is not in the bundle, and the shell
// shows a page of its own (cases/shell_page.py). Served by a dev server the
// page only checks that it has the bridge.
(async function () {
  "use strict";
  if (location.protocol === "http:") {
    await E2E.check("the dev server's page has the bridge", async function () {
      E2E.equal((await window.bridge.services.E2EProbe.echo({ up: 1 })).up, 1, "echo");
    });
    E2E.done();
    return;
  }
  E2E.done();
  location.href = "/missing.html";
})();
