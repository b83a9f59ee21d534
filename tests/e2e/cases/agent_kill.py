"""The notification agent killed with SIGKILL in the middle of a series:
five notifications fall due 0.7 s apart after the application quit; the
agent is killed between the second and the third, and a new agent fires the
rest. The server receives each exactly once, and the store holds all five as
delivered and shown, none pending (cases/agent.js in the page, phase "kill").
A kill in the millisecond between the server taking a notification and the
agent storing that it did shows that one again: a double is preferred to a
loss, and this case does not aim at that window."""

import json
import os
import re
import signal
import sqlite3
import time

from __main__ import check, load_case  # noqa: E402  (the driver runs as the main module)

TIME_LIMIT = 120
NAMES = ["Kill %d" % i for i in range(11, 16)]


def run(s):
    server = load_case("notifications").NotificationServer(s)
    documents = os.path.join(s.work, "container", "Documents")
    os.makedirs(documents, exist_ok=True)
    with open(os.path.join(documents, "phase"), "w") as f:
        f.write("kill")
    s.grant_notifications()

    app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"))
    seen = os.path.join(documents, "phase-kill.json")
    result = s.poll(lambda: os.path.exists(seen) and json.load(open(seen)), 60, "the page to schedule")
    check(all(c["ok"] for c in result["checks"]), "the page: %s" % json.dumps(result))
    window = s.window("Calvento E2E")

    def quit():
        # Again, should a busy desktop drop the key.
        if app.proc.poll() is None:
            s.xdo("windowactivate", "--sync", window)
            s.xdo("key", "--clearmodifiers", "alt+F4")
        for _ in range(20):
            if app.proc.poll() is not None:
                return True
            time.sleep(0.1)
        return False

    s.poll(quit, 40, "the application to quit", interval=0.2)

    def agent_pid():
        code, out, _ = s.run_cli("agent", "--status", binary=s.host)
        m = re.search(r"^agent: running, pid (\d+)", out, re.M)
        return int(m.group(1)) if m else None

    pid = s.poll(agent_pid, 10, "the agent to run")
    server.notified(NAMES[1])
    time.sleep(0.3)  # the third is due 0.7 s after the second
    os.kill(pid, signal.SIGKILL)
    s.poll(lambda: agent_pid() is None, 10, "the killed agent to be gone")

    s.start("agent", binary=s.host, name="agent")
    server.notified(NAMES[-1])
    time.sleep(1)  # anything shown twice would have arrived by now
    counts = {n: sum(1 for r in server.records if r["type"] == "notify" and r["summary"] == n) for n in NAMES}
    check(all(c == 1 for c in counts.values()), "each shown once: %r" % counts)

    store = os.path.join(s.env["XDG_STATE_HOME"], "calvento", "app.calvento.e2e", "notifications.sqlite")
    db = sqlite3.connect(store)
    pending = db.execute("SELECT count(*) FROM pending").fetchone()[0]
    delivered = sorted(int(r[0]) for r in db.execute("SELECT identifier FROM delivered"))
    unpresented = db.execute("SELECT count(*) FROM unpresented").fetchone()[0]
    db.close()
    check(pending == 0 and delivered == [11, 12, 13, 14, 15] and unpresented == 0,
          "the store: %d pending, delivered %r, %d not shown" % (pending, delivered, unpresented))
