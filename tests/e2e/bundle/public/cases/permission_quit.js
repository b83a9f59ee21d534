// Each start finds the permission still to be asked, then asks; the driver
// (cases/permission_quit.py) stops the program under the dialog, closes its
// window, or presses Escape (E2E.param says which).
(async function () {
  "use strict";
  const notifications = window.bridge.services.LocalNotifications;
  await E2E.check("the permission is still to be asked", async function () {
    E2E.equal(await notifications.checkPermissions(), { display: "prompt" }, "checkPermissions");
  });
  // The results so far reach the driver before the program goes.
  E2E.done();
  const asked = notifications.requestPermissions();
  console.log("E2E-STEP asking");
  if (E2E.param !== "escape")
    return;
  await E2E.check("Escape refuses", async function () {
    E2E.equal(await asked, { display: "denied" }, "requestPermissions");
  });
  await E2E.check("the refusal is kept", async function () {
    E2E.equal(await notifications.checkPermissions(), { display: "denied" }, "checkPermissions");
  });
  console.log("E2E-STEP refused");
})();
