// Client-side routes: a path without an extension that names no file is
// answered with index.html (200), so a reload after history.pushState()
// shows the application again; a missing file with an extension stays 404.
(async function () {
  "use strict";
  if (location.pathname !== "/client-route") {
    await E2E.check("extension-less paths are the application, missing files 404", async function () {
      const route = await fetch("/some/deep/route?x=1");
      const text = await route.text();
      E2E.equal([route.status, text.includes("<title>Calvento E2E</title>")], [200, true], "a deep route");
      E2E.equal((await fetch("/missing-file.js")).status, 404, "a missing script");
      E2E.equal((await fetch("/cases/missing.css")).status, 404, "a missing stylesheet");
    });
    history.pushState({}, "", "/client-route");
    location.reload();
    return;
  }
  await E2E.check("a client-side route survives a reload", async function () {
    E2E.equal([location.href, typeof window.bridge], ["app://localhost/client-route", "object"], "the reloaded page");
  });
  E2E.done();
})();
