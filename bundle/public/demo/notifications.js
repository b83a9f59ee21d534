// The LocalNotifications service: scheduling, listing and permissions.
(function () {
  "use strict";
  const card = demo.card({ id: "card-notifications", title: "Notifications", service: "LocalNotifications",
    hint: "Schedules a reminder five seconds from now and lists what is pending." });
  const ln = function (method, options) {
    return function () { return window.bridge.call("LocalNotifications", method, options || {}); };
  };
  card.run("checkPermissions", ln("checkPermissions"));
  card.run("requestPermissions", ln("requestPermissions"));
  card.run("schedule in 5 s", function () {
    return window.bridge.call("LocalNotifications", "schedule", { notifications: [{
      id: Math.floor(Math.random() * 100000), title: "Calvento", body: "Your reminder is here.",
      schedule: { at: new Date(Date.now() + 5000) } }] });
  });
  card.run("getPending", ln("getPending"));
  card.run("cancelAll", ln("cancelAll"), true);
  ["localNotificationReceived", "localNotificationActionPerformed"].forEach(card.listen);
})();
