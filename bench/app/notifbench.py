#!/usr/bin/env python3
"""Notifications at scale in the real application: the calvento program on
bench/app/notifications, whose page calls "schedule" with 10,000
notifications and then "getPending" through the bridge, against bare SQLite
inserts of the same rows (read from the application's store afterwards) in
one transaction, into a store where they were written and deleted once as
the page's runs find theirs, measured right after in the same round.

Each round starts the program once on a desktop of its own with an empty
state folder and the permission granted; the page reports three runs after
one warm-up, the round keeps its best, and the baseline keeps the best of
three. The ratio of each round is printed with its minimum, median and
maximum, and the machine's load.

Usage: bench/app/notifbench.py --build BUILD [--rounds 5]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from types import SimpleNamespace

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import driver  # noqa: E402  (the e2e desktop: Xvfb, openbox, session bus)

IDENTIFIER = "app.calvento.bench.notifications"


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def one_round(session, calvento, rows, bundle, work, i):
    state = os.path.join(work, "state-%d" % i)
    env = dict(session.env, XDG_STATE_HOME=state)
    code, _, err = session.run_cli("permissions", bundle, "notifications", "grant", env=env)
    if code != 0:
        raise driver.Failure("permissions grant: %s" % err)
    app = session.start("run", bundle, "--container", os.path.join(work, "container-%d" % i), binary=calvento,
                        name="notifications-%d" % i, env={"XDG_STATE_HOME": state, "GTK_A11Y": "none"})
    try:
        m = app.wait_line(r"BENCH-DONE|BENCH-FAILED.*", timeout=600, after_cursor=False)
        if m.group(0) != "BENCH-DONE":
            raise driver.Failure(m.group(0))
    finally:
        app.stop()
    runs = []
    for line in app.output.snapshot():
        at = line.find("BENCH {")
        if at >= 0:
            runs.append(json.loads(line[at + 6:]))
    store = os.path.join(state, "calvento", IDENTIFIER, "notifications.sqlite")
    out = subprocess.run([rows, store, work, "3"], capture_output=True, text=True)
    if out.returncode != 0:
        raise driver.Failure("baseline: %s" % out.stderr)
    words = out.stdout.split()
    if int(words[1]) != 10000:
        raise driver.Failure("the store holds %s requests, not 10000" % words[1])
    return {
        "schedule": min(r["schedule"] for r in runs),
        "both": min(r["schedule"] + r["list"] for r in runs),
        "list": min(r["list"] for r in runs),
        "baseline": float(words[3]),
    }


def spread(xs, unit=""):
    return "%.2f%s (%.2f-%.2f%s)" % (statistics.median(xs), unit, min(xs), max(xs), unit)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    calvento = os.path.join(args.build, "ports", "gtk", "calvento")
    rows = os.path.join(args.build, "bench", "calvento_bench_notification_rows")
    bundle = os.path.join(TOP, "bench", "app", "notifications")
    for p in (calvento, rows):
        if not os.access(p, os.X_OK):
            sys.exit("notifbench: %s is missing: build first (./tools/build.sh)" % p)
    print("load before: %s" % loadavg(), flush=True)
    work = tempfile.mkdtemp(prefix="calvento-notifbench-")
    session = driver.Session(SimpleNamespace(host=None, calvento=calvento, bundle=bundle, case="notifbench", work=work))
    rounds = []
    try:
        for i in range(args.rounds):
            r = one_round(session, calvento, rows, bundle, work, i)
            print("round %d (load %s): schedule %.0f ms, + getPending %.0f ms, baseline %.0f ms"
                  % (i + 1, loadavg(), r["schedule"] * 1e3, r["both"] * 1e3, r["baseline"] * 1e3), flush=True)
            rounds.append(r)
    finally:
        session.close()
        shutil.rmtree(work, ignore_errors=True)
    ms = lambda key: [r[key] * 1e3 for r in rounds]  # noqa: E731
    ratio = lambda key: [r[key] / r["baseline"] for r in rounds]  # noqa: E731
    print("\n%-44s %-28s %s" % ("measure (%d rounds)" % len(rounds), "ms median (min-max)", "ratio to the baseline"))
    print("%-44s %-28s" % ("baseline: 10,000 bare inserts", spread(ms("baseline"))))
    print("%-44s %-28s %s" % ("schedule 10,000", spread(ms("schedule")), spread(ratio("schedule"), "x")))
    print("%-44s %-28s %s" % ("getPending of 10,000", spread(ms("list")), spread(ratio("list"), "x")))
    print("%-44s %-28s %s   goal <= 3x" % ("schedule + getPending", spread(ms("both")), spread(ratio("both"), "x")))
    print("load after: %s" % loadavg())


if __name__ == "__main__":
    main()
