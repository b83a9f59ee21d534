// The notification benchmark's page: "schedule" of 10,000 notifications and
// "getPending" of them, called the way an application calls them (through
// the bridge's own encoding, dates included). Each run starts from an empty
// list; the first run warms up and is not reported. One "BENCH {...}" line
// per run, then "BENCH-DONE"; the last run's 10,000 requests stay in the
// store for the baseline to copy.
(async function () {
  "use strict";
  const COUNT = 10000;
  const RUNS = 4;
  const bridge = window.bridge;
  function call(method, options) { return bridge.call("LocalNotifications", method, options || {}); }
  function report(o) { console.log("BENCH " + JSON.stringify(o)); }

  await bridge.call("App", "getLaunchUrl");
  const base = Date.now();
  function notifications() {
    const out = [];
    for (let i = 0; i < COUNT; i++) {
      out.push({
        id: i, title: "Reminder " + i, body: "Time to stretch your legs",
        schedule: { at: new Date(base + 86400000 + i * 1000) },
        extra: { kind: "stretch", n: i },
      });
    }
    return out;
  }
  for (let run = 0; run < RUNS; run++) {
    await call("cancelAll");
    // cancelAll answers before the store has deleted the last run's rows;
    // getPending is answered after that write, so the measured calls start
    // on a quiet store, as the baseline's insert does.
    const cleared = await call("getPending");
    if (cleared.notifications.length !== 0) throw new Error("still pending " + cleared.notifications.length);
    const list = notifications();
    const t0 = performance.now();
    const scheduled = await call("schedule", { notifications: list });
    const t1 = performance.now();
    const pending = await call("getPending");
    const t2 = performance.now();
    if (scheduled.notifications.length !== COUNT) throw new Error("scheduled " + scheduled.notifications.length);
    if (pending.notifications.length !== COUNT) throw new Error("pending " + pending.notifications.length);
    const last = pending.notifications[COUNT - 1];
    if (last.extra.n !== last.id || typeof last.schedule.at !== "string") throw new Error("record " + JSON.stringify(last));
    if (run > 0) report({ run: run, schedule: (t1 - t0) / 1000, list: (t2 - t1) / 1000 });
  }
  console.log("BENCH-DONE");
})().catch(function (e) { console.error("BENCH-FAILED " + (e && e.message ? e.message : String(e))); });
