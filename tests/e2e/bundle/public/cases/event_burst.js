// The listener's first call blocks the page for two seconds while the probe
// raises 400 events of 256 KiB; afterwards every event has arrived, in order.
// The detail gives the times the burst was asked for and the page was free
// again, which the case lines up with its memory samples.
(async function () {
  "use strict";
  const probe = window.bridge.services.E2EProbe;
  const count = 400;
  await E2E.check("a burst while the listener blocks", async function () {
    const seen = [];
    let unblocked = 0;
    await probe.addListener("burst", function (data) {
      if (!seen.length) {
        const until = Date.now() + 2000;
        while (Date.now() < until) { /* a listener that keeps the page busy */ }
        unblocked = Date.now();
      }
      seen.push(data.pad.length === 256 << 10 ? data.n : -1);
    });
    await E2E.sleep(500);
    const emitted = Date.now();
    await probe.emit({ event: "burst", times: count, padding: 256 << 10 });
    await E2E.until(function () { return seen.length >= count; }, 60000, "every event");
    E2E.equal(seen, Array.from({ length: count }, function (_, i) { return i; }), "events in order");
    return { emitted: emitted, unblocked: unblocked };
  });
  E2E.done();
})();
