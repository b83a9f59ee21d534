// Without a desktop notification server: the banner in the window carries on.
(async function () {
  "use strict";
  const LN = "LocalNotifications";
  const call = function (method, options) { return window.bridge.call(LN, method, options || {}); };
  const received = [];
  window.bridge.addListener(LN, "localNotificationReceived", function (n) { received.push(n); });
  await E2E.check("granted beforehand", async function () {
    E2E.equal(await call("checkPermissions"), { display: "granted" }, "display");
  });
  await E2E.check("received while active", async function () {
    await call("schedule", { notifications: [{ id: 7, title: "Offline", body: "Only in the window" }] });
    await E2E.until(function () { return received.length; }, 20000, "localNotificationReceived");
    E2E.equal(received[0].title, "Offline", "title");
  });
  console.log("E2E-STEP shown");
  E2E.done();
})();
