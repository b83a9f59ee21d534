"""A burst of events to a page whose listener blocks (page side:
public/cases/event_burst.js): 400 events of 256 KiB each are raised while the
first one's listener keeps the page busy for two seconds. The events wait in
the UI process, not in the web process: the web process, sampled every 50 ms,
grows by at most 32 MiB while the page is blocked. All of them then arrive,
in order."""

import json

from driver import check
from memory import sampled_check

MiB = 1 << 20
LIMIT = 32 * MiB


def run(s):
    app = s.start("run", s.bundle, "--container", s.work + "/container")
    sampler, times = sampled_check(app, "a burst while the listener blocks", timeout=90)
    start, end = times["emitted"] / 1000.0, times["unblocked"] / 1000.0
    growth = {kind: sampler.growth(kind, start, end) for kind in ("web", "ui")}
    print("growth while the page was blocked, MiB: " + json.dumps({k: v and round(v / MiB, 1) for k, v in growth.items()}))
    check(growth["web"] is not None, "no memory samples of the web process while the page was blocked")
    check(growth["web"] <= LIMIT, "the web process grew by %.0f MiB while the page was blocked (at most %d)"
          % (growth["web"] / MiB, LIMIT // MiB))
