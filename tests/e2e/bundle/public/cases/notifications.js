// Local notifications on the desktop: the permission dialog, a scheduled
// notification that fires while the application is active (event, banner,
// desktop notification, badge), and the user's responses from the desktop
// and from the banner. The driver answers the dialog, plays the user on the
// test notification server and releases each step by writing a file into
// the container, which the page sees through its app:// URL.
(async function () {
  "use strict";
  const LN = "LocalNotifications";
  const call = function (method, options) { return window.bridge.call(LN, method, options || {}); };
  const received = [];
  const performed = [];
  window.bridge.addListener(LN, "localNotificationReceived", function (n) { received.push(n); });

  function step(name) { console.log("E2E-STEP " + name); }
  // Waits until the driver has written Documents/<name> into the container.
  async function go(name) {
    const deadline = Date.now() + 60000;
    while (Date.now() < deadline) {
      try {
        if ((await fetch("app://files/Documents/" + name)).ok) return;
      } catch (e) { /* not there yet */ }
      await E2E.sleep(100);
    }
    throw new Error("the driver never released " + name);
  }
  function receivedOne(id) {
    return E2E.until(function () { return received.find(function (n) { return n.id === id; }); }, 20000, "localNotificationReceived " + id);
  }
  function performedOne(id) {
    return E2E.until(function () { return performed.find(function (p) { return p.notification.id === id; }); }, 20000,
      "localNotificationActionPerformed " + id);
  }

  await E2E.check("permission dialog allows", async function () {
    E2E.equal(await call("checkPermissions"), { display: "prompt" }, "before");
    E2E.equal(await call("requestPermissions"), { display: "granted" }, "answer");
    E2E.equal(await call("checkPermissions"), { display: "granted" }, "kept");
  });
  await E2E.check("action types", async function () {
    await call("registerActionTypes", { types: [
      { id: "chat", iosCustomDismissAction: true, actions: [
        { id: "reply", title: "Reply", input: true, inputButtonTitle: "Send", inputPlaceholder: "Message" },
        { id: "later", title: "Later" }] }] });
  });
  step("permission");
  await go("go-schedule");

  const attachment = { id: "cat", url: "app://localhost/cases/notifications-cat.png" };
  await E2E.check("scheduled notification received while active", async function () {
    const at = new Date(Date.now() + 1500);
    E2E.equal(await call("schedule", { notifications: [{ id: 1, title: "First", body: "Fish & chips", actionTypeId: "chat",
      badge: 3, sound: "ping.wav", attachments: [attachment], schedule: { at: at }, extra: { n: 1 } }] }),
      { notifications: [{ id: 1 }] }, "schedule");
    E2E.equal((await call("getPending")).notifications.map(function (n) { return n.id; }), [1], "pending");
    const n = await receivedOne(1);
    E2E.equal([n.title, n.body, n.actionTypeId, n.sound, n.attachments, n.badge, n.extra],
      ["First", "Fish & chips", "chat", "ping.wav", [attachment], 3, { n: 1 }], "record");
  });
  step("shown-1");

  await E2E.check("response before any listener reaches the first listener", async function () {
    // The tap removes the notification from the delivered list; only then listen.
    for (;;) {
      const delivered = (await call("getDeliveredNotifications")).notifications.map(function (n) { return n.id; });
      if (delivered.indexOf(1) < 0) break;
      await E2E.sleep(50);
    }
    window.bridge.addListener(LN, "localNotificationActionPerformed", function (p) { performed.push(p); });
    const p = await performedOne(1);
    E2E.equal([p.actionId, "inputValue" in p, p.notification.title], ["tap", false, "First"], "tap");
  });

  const chat = function (id, title) {
    return call("schedule", { notifications: [{ id: id, title: title, body: "body " + id, actionTypeId: "chat" }] });
  };
  await E2E.check("inline reply from the desktop", async function () {
    await chat(2, "Second");
    await receivedOne(2);
    step("shown-2");
    const p = await performedOne(2);
    E2E.equal([p.actionId, p.inputValue], ["reply", "On my way"], "reply");
  });
  await E2E.check("action button on the desktop", async function () {
    await chat(3, "Third");
    await receivedOne(3);
    step("shown-3");
    const p = await performedOne(3);
    E2E.equal([p.actionId, "inputValue" in p], ["later", false], "later");
  });
  await E2E.check("dismissed on the desktop", async function () {
    await chat(4, "Fourth");
    await receivedOne(4);
    step("shown-4");
    const p = await performedOne(4);
    E2E.equal(p.actionId, "dismiss", "dismiss");
  });
  await E2E.check("tap on the banner in the window", async function () {
    await call("schedule", { notifications: [{ id: 5, title: "Fifth", body: "Click me" }] });
    await receivedOne(5);
    step("shown-5");
    const p = await performedOne(5);
    E2E.equal(p.actionId, "tap", "tap");
  });
  await E2E.check("text input in the banner", async function () {
    await chat(6, "Sixth");
    await receivedOne(6);
    step("shown-6");
    const p = await performedOne(6);
    E2E.equal([p.actionId, p.inputValue], ["reply", "typed in the window"], "reply");
  });
  await E2E.check("removing all delivered clears the badge", async function () {
    await call("removeAllDeliveredNotifications");
    E2E.equal((await call("getDeliveredNotifications")).notifications, [], "delivered");
  });
  step("cleared");
  E2E.done();
})();
