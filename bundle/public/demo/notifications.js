// The LocalNotifications service: permissions, action types, scheduling with
// a picture and buttons, queries, and the events the user's answers raise.
// A notification that fires while the window is active shows as a banner at
// the top of the window and on the desktop; its buttons, a reply typed into
// it, a click or a dismissal come back here as "localNotificationActionPerformed".
demo.build(function () {
  "use strict";
  const t = demo.t;
  const LN = "LocalNotifications";
  const card = demo.card({ id: "card-notifications", title: t("Notifications"), service: LN,
    hint: t("Schedules a reminder with Reply and Snooze buttons; answer it in the window or on the desktop.") });
  const ln = function (method, options) {
    return function () { return window.bridge.call(LN, method, options || {}); };
  };
  const seconds = card.input(t("seconds until it fires"), "5");
  const nextId = function () { return Math.floor(Math.random() * 100000); };

  // The buttons every reminder carries; registered once at start.
  const actionTypes = { types: [{
    id: "reminder", iosCustomDismissAction: true, actions: [
      { id: "reply", title: t("Reply"), input: true, inputButtonTitle: t("Send"), inputPlaceholder: t("Your answer") },
      { id: "snooze", title: t("Snooze") },
      { id: "done", title: t("Done"), destructive: true }] }] };
  if (window.bridge) {
    window.bridge.call(LN, "registerActionTypes", actionTypes).then(
      function () { card.log("ok", "registerActionTypes", t("Reply, Snooze and Done are ready")); },
      function (e) { card.log("fail", "registerActionTypes", e); });
  }

  card.run("checkPermissions", ln("checkPermissions"));
  card.run("requestPermissions", ln("requestPermissions"));
  card.run(t("schedule reminder"), function () {
    const delay = Math.max(0, Number(seconds.value) || 0) * 1000;
    return window.bridge.call(LN, "schedule", { notifications: [{
      id: nextId(), title: "Calvento", body: t("Your reminder is here."), actionTypeId: "reminder",
      attachments: [{ id: "bell", url: "app://localhost/demo/notification-bell.png" }],
      extra: { scheduledAt: new Date() },
      schedule: { at: new Date(Date.now() + delay) } }] });
  });
  card.run(t("show now"), function () {
    return window.bridge.call(LN, "schedule", { notifications: [{
      id: nextId(), title: t("Right now"), body: t("Shown at once, with the same buttons."), actionTypeId: "reminder" }] });
  });
  card.run("getPending", ln("getPending"));
  card.run("getDelivered", ln("getDeliveredNotifications"));
  card.run("areEnabled", ln("areEnabled"));
  card.run(t("clear delivered"), ln("removeAllDeliveredNotifications"), true);
  card.run("cancelAll", ln("cancelAll"), true);

  if (!window.bridge) return;
  window.bridge.addListener(LN, "localNotificationReceived", function (n) {
    card.log("event", t("received"), "#" + n.id + " " + n.title + ": " + n.body);
  });
  window.bridge.addListener(LN, "localNotificationActionPerformed", function (a) {
    const answer = a.actionId + ("inputValue" in a ? " \u201C" + a.inputValue + "\u201D" : "");
    card.log("event", t("action"), answer + t(" on #") + a.notification.id + " (" + a.notification.title + ")");
  });
});
