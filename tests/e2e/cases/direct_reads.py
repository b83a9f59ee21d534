"""Direct reads of container files in flight are bounded in memory (page
side: public/cases/direct_reads.js): past the budget, further fetches wait
for it in the web process module and are then read by descriptor, instead of
going through the URL loader (which moves a body 8 KiB at a time and held
several times the bodies in both processes). The page drops each body once
checked, so the web process holds what is in flight and what its collector
has not yet freed; the UI process holds none of it."""

import json
import os

from driver import check
from memory import sampled_check

MiB = 1 << 20
BODY = 48 * MiB
TIME_LIMIT = 150


def run(s):
    # Room for one 48 MB body at a time; the default budget is 1 GiB.
    app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"),
                  env={"CALVENTO_DIRECT_READ_BUDGET_MB": "64"})
    sampler, times = sampled_check(app, "reads past the budget wait for it", timeout=120)
    start, end = times["start"] / 1000.0, times["end"] / 1000.0
    growth = {kind: sampler.growth(kind, start, end + 1.0) for kind in ("web", "ui")}
    print("fetches took %.2f s; growth in bodies: %s" % (
        end - start, json.dumps({k: v and round(v / BODY, 2) for k, v in growth.items()})))
    check(growth["web"] is not None and growth["ui"] is not None, "no memory samples of both processes")
    check(growth["ui"] <= BODY, "the UI process grew by %.1f bodies (at most 1)" % (growth["ui"] / BODY))
    check(growth["web"] <= 9 * BODY, "the web process grew by %.1f bodies (at most 9 for the 8)" % (growth["web"] / BODY))
