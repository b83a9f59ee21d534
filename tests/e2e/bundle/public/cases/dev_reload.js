// calvento dev on the bundle itself: the case file changes files under
// public/ after the first and the second load; each change is one reload.
(async function () {
  "use strict";
  const load = Number(sessionStorage.getItem("load") || 0) + 1;
  sessionStorage.setItem("load", String(load));
  if (load === 3) {
    await E2E.check("each change under public/ reloads the page once", async function () {
      E2E.equal(location.href, "app://localhost/", "the page");
      E2E.equal(typeof window.bridge, "object", "the bridge");
    });
    E2E.done();
  }
  console.log("E2E-STEP load " + load);
})();
