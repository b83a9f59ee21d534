// Notifications fired by the agent while the application is closed, and the
// user's answer starting the application again (cases/agent.py drives it).
// Each start reads its phase from Documents/phase and leaves what it saw in
// Documents/phase-<n>.json: the agent may have started it, so its log
// need not reach the driver.
(async function () {
  "use strict";
  const LN = "LocalNotifications";
  const call = function (method, options) { return window.bridge.call(LN, method, options || {}); };
  const performed = [];
  window.bridge.addListener(LN, "localNotificationActionPerformed", function (p) { performed.push(p); });
  const phase = (await (await fetch("app://files/Documents/phase")).text()).trim();
  // How far ahead to schedule: longer in a sanitizer build, which quits slowly.
  let lead = 3000;
  try {
    const r = await fetch("app://files/Documents/lead");
    if (r.ok) lead = Number((await r.text()).trim()) || lead;
  } catch (e) { /* not written: the usual lead */ }
  const seen = { phase: phase, checks: [] };

  async function check(name, fn) {
    try {
      const detail = await fn();
      seen.checks.push({ name: name, ok: true, detail: detail === undefined ? null : detail });
    } catch (e) {
      seen.checks.push({ name: name, ok: false, detail: String(e && e.message || e) });
    }
  }
  async function schedule(id, title, actionTypeId, sound) {
    const at = new Date(Date.now() + lead);
    const n = { id: id, title: title, body: "From the agent", schedule: { at: at }, extra: { phase: phase } };
    if (actionTypeId) n.actionTypeId = actionTypeId;
    if (sound) n.sound = sound;
    E2E.equal(await call("schedule", { notifications: [n] }), { notifications: [{ id: id }] }, "schedule");
    seen.due = at.getTime();
  }
  function answer(id) {
    return E2E.until(function () { return performed.find(function (p) { return p.notification.id === id; }); }, 20000,
      "localNotificationActionPerformed " + id);
  }

  if (phase === "1") {
    await check("scheduled", async function () {
      await call("registerActionTypes", { types: [{ id: "chat", actions: [{ id: "reply", title: "Reply", input: true }] }] });
      await schedule(1, "Agent tap", null, "ping__e2e.wav");
    });
  } else if (phase === "2") {
    await check("tap", async function () {
      const p = await answer(1);
      E2E.equal([p.actionId, "inputValue" in p, p.notification.title, p.notification.extra], ["tap", false, "Agent tap", { phase: "1" }],
        "answer");
      await schedule(2, "Agent reply", "chat");
    });
  } else if (phase === "handover" || phase === "handover-tap") {
    // One round of cases/agent_handover.py: Documents/round holds the
    // notification's id and how the application is going to end.
    const round = (await (await fetch("app://files/Documents/round")).text()).trim().split(":");
    const id = Number(round[0]);
    if (phase === "handover") {
      await check("scheduled", async function () { await schedule(id, "Handover " + round[1]); });
    } else {
      await check("tap", async function () {
        const p = await answer(id);
        E2E.equal([p.actionId, p.notification.id, p.notification.title], ["tap", id, "Handover " + round[1]], "answer");
      });
    }
  } else if (phase === "kill") {
    await check("scheduled five", async function () {
      const start = Date.now();
      const notifications = [11, 12, 13, 14, 15].map(function (id, i) {
        return { id: id, title: "Kill " + id, body: "One of five", schedule: { at: new Date(start + 2500 + 700 * i) } };
      });
      E2E.equal((await call("schedule", { notifications: notifications })).notifications.length, 5, "scheduled");
    });
  } else {
    await check("reply", async function () {
      const p = await answer(2);
      E2E.equal([p.actionId, p.inputValue, p.notification.title], ["reply", "On my way", "Agent reply"], "answer");
    });
  }
  await window.bridge.call("Filesystem", "writeFile",
    { path: "phase-" + phase + ".json", directory: "DOCUMENTS", data: JSON.stringify(seen), encoding: "utf8" });
  E2E.done();
})();
