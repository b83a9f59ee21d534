"""The hand-over needs no goodbye: while the application has a notification
pending the agent runs and waits on its store's lock, so that however the
application ends (its window closed, SIGTERM, SIGKILL, and SIGKILL after
the agent itself was killed, which the application notices and starts a new
agent for), 6 s before the notification is due, the notification reaches the desktop's notification
daemon (dunst, on the test bus) within 1.5 s of its due moment, exactly
once, and the store agrees: delivered, nothing pending. Clicking it in dunst
starts the application, whose page receives "tap" (cases/agent.js in the page,
phases "handover" and "handover-tap")."""

import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import time

from driver import check

TIME_LIMIT = 170
SANITIZED = bool(os.environ.get("CALVENTO_SANITIZE"))
# The page schedules this far ahead; the application ends 6 s before the
# moment (a sanitizer build, which quits slowly, is given longer).
LEAD_MS = 30000 if SANITIZED else 10000
BEFORE_DUE = 12.0 if SANITIZED else 6.0
LATE_LIMIT = 4.0 if SANITIZED else 1.5
ROUNDS = [(21, "window"), (22, "SIGTERM"), (23, "SIGKILL"), (24, "agent killed, SIGKILL")]


def run(s):
    check(shutil.which("dunst") and shutil.which("dunstctl"), "dunst is not installed (tools/install-deps.sh)")
    received = os.path.join(s.work, "dunst-received")
    script = os.path.join(s.work, "dunst-record.sh")
    with open(script, "w") as f:
        # dunst runs it for each notification it takes: appname summary body icon urgency.
        f.write('#!/bin/sh\nprintf "%%s\\t%%s\\t%%s\\n" "$(date +%%s.%%N)" "$2" "$4" >> %s\n' % received)
    os.chmod(script, 0o755)
    config = os.path.join(s.work, "dunstrc")
    with open(config, "w") as f:
        f.write("[global]\n    follow = none\n    notification_limit = 0\n"
                "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n[urgency_critical]\n    timeout = 0\n"
                "[record]\n    summary = \"*\"\n    script = %s\n" % script)
    s.start("-config", config, binary=shutil.which("dunst"), name="dunst")

    def dunstctl(*args):
        return subprocess.run(["dunstctl"] + list(args), env=s.env, capture_output=True, text=True, timeout=10)

    s.poll(lambda: dunstctl("is-paused").returncode == 0, 20, "dunst to own the notification service")

    documents = os.path.join(s.work, "container", "Documents")
    os.makedirs(documents, exist_ok=True)
    with open(os.path.join(documents, "lead"), "w") as f:
        f.write(str(LEAD_MS))
    s.grant_notifications()
    store = os.path.join(s.env["XDG_STATE_HOME"], "calvento", "app.calvento.e2e", "notifications.sqlite")

    def write(name, text):
        with open(os.path.join(documents, name), "w") as f:
            f.write(text)

    def seen(phase):
        path = os.path.join(documents, "phase-%s.json" % phase)
        result = s.poll(lambda: os.path.exists(path) and json.load(open(path)), 60, "the page of phase %s" % phase)
        failed = [c for c in result["checks"] if not c["ok"]]
        check(result["checks"] and not failed, "phase %s: %s" % (phase, json.dumps(result)))
        os.remove(path)
        return result

    def agent_pid():
        code, out, _ = s.run_cli("agent", "--status", binary=s.host)
        m = re.search(r"^agent: running, pid (\d+)", out, re.M)
        return int(m.group(1)) if code == 0 and m else None

    def records(summary):
        if not os.path.exists(received):
            return []
        lines = [l.split("\t") for l in open(received).read().splitlines()]
        return [l for l in lines if len(l) >= 2 and l[1] == summary]

    def close_window(app=None):
        def gone():
            ids = s.xdo("search", "--onlyvisible", "--name", "^Calvento E2E$").split()
            if not ids:
                return True
            s.xdo("windowactivate", "--sync", ids[0])
            s.xdo("key", "--clearmodifiers", "alt+F4")
            time.sleep(1)
            return not s.xdo("search", "--onlyvisible", "--name", "^Calvento E2E$").split()
        s.poll(gone, 40, "the window to close", interval=0.2)
        if app:
            s.poll(lambda: app.proc.poll() is not None, 30, "the application to exit")

    for number, way in ROUNDS:
        summary = "Handover " + way
        write("round", "%d:%s" % (number, way))
        write("phase", "handover")
        app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"), name="app-%s" % way)
        due = seen("handover")["due"] / 1000.0
        # Told at the first schedule: it waits on the store while the application runs.
        agent = s.poll(agent_pid, 15, "the agent to run while %d is pending" % number)
        if way.startswith("agent killed"):
            os.kill(agent, signal.SIGKILL)
            s.poll(lambda: agent_pid() not in (None, agent), 15, "a new agent after the old one was killed")
        wait = due - BEFORE_DUE - time.time()
        check(wait > 0, "%s: the page took too long to schedule" % way)
        time.sleep(wait)
        if way == "window":
            close_window(app)
        else:
            os.kill(app.proc.pid, getattr(signal, way.split()[-1]))
            s.poll(lambda: app.proc.poll() is not None, 30, "the application to end on %s" % way)
        check(time.time() < due - 1, "%s: the application took too long to end" % way)

        s.poll(lambda: records(summary), BEFORE_DUE + LATE_LIMIT + 5, "dunst to receive %r" % summary)
        late = float(records(summary)[0][0]) - due
        print("e2e agent_handover: %s received %.3f s after its due moment" % (way, late))
        check(-0.05 <= late <= LATE_LIMIT, "%s: received %.3f s after its due moment" % (way, late))
        check(records(summary)[0][2].startswith("file://"), "%s: no application icon: %r" % (way, records(summary)[0]))
        time.sleep(1)  # a second showing would have arrived by now
        check(len(records(summary)) == 1, "%s: dunst received it %d times" % (way, len(records(summary))))
        db = sqlite3.connect(store)
        pending = db.execute("SELECT count(*) FROM pending WHERE identifier = ?", (str(number),)).fetchone()[0]
        delivered = db.execute("SELECT count(*) FROM delivered WHERE identifier = ?", (str(number),)).fetchone()[0]
        db.close()
        check(pending == 0 and delivered == 1, "%s: the store holds %d pending, %d delivered" % (way, pending, delivered))
        check(dunstctl("count", "displayed").stdout.strip() == "1", "%s: dunst shows %s" % (way, dunstctl("count", "displayed").stdout))

        # Clicking it starts the application with "tap".
        write("phase", "handover-tap")
        check(dunstctl("action", "0").returncode == 0, "dunstctl action failed")
        seen("handover-tap")
        close_window()
