"""Scheduled notifications while the application is closed: the page
schedules one 3 s ahead and the application quits; the notification agent
shows it on time, with its sound file and the application's icon; its
default action starts the application, whose page receives
"localNotificationActionPerformed" with actionId "tap". The second round
does the same with an inline reply carrying inputValue (cases/agent.js in
the page). The test notification server plays the desktop."""

import json
import os
import re
import time

from __main__ import check, load_case  # noqa: E402  (the driver runs as the main module)

TIME_LIMIT = 150
# A sanitizer build runs several times slower: the page schedules further
# ahead, so that the application has quit before the moment, and the agent
# is allowed more time to show it.
SANITIZED = bool(os.environ.get("CALVENTO_SANITIZE"))
LEAD_MS = 10000 if SANITIZED else 3000
LATE_LIMIT = 4.0 if SANITIZED else 1.0


class TimedServer(load_case("notifications").NotificationServer):
    """The notification server, each record stamped with the moment it arrived."""

    def _read(self):
        for line in self.proc.stdout:
            record = json.loads(line)
            record["at"] = time.time()
            with self._cond:
                self.records.append(record)
                self._cond.notify_all()


def run(s):
    server = TimedServer(s)
    documents = os.path.join(s.work, "container", "Documents")
    os.makedirs(documents, exist_ok=True)
    s.grant_notifications()

    def phase(n):
        with open(os.path.join(documents, "phase"), "w") as f:
            f.write(str(n))

    with open(os.path.join(documents, "lead"), "w") as f:
        f.write(str(LEAD_MS))

    def seen(n):
        path = os.path.join(documents, "phase-%d.json" % n)
        result = s.poll(lambda: os.path.exists(path) and json.load(open(path)), 60, "the page of phase %d" % n)
        failed = [c for c in result["checks"] if not c["ok"]]
        check(result["checks"] and not failed, "phase %d: %s" % (n, json.dumps(result)))
        return result

    def quit_window():
        """Closes the application's window (again, should a busy desktop drop
        the key) until it is gone."""
        window = s.window("Calvento E2E")

        def gone():
            if window not in s.xdo("search", "--onlyvisible", "--name", "^Calvento E2E$").split():
                return True
            s.xdo("windowactivate", "--sync", window)
            s.xdo("key", "--clearmodifiers", "alt+F4")
            time.sleep(2)
            return window not in s.xdo("search", "--onlyvisible", "--name", "^Calvento E2E$").split()

        s.poll(gone, 40, "the window to close", interval=0.2)

    def agent_running():
        code, out, _ = s.run_cli("agent", "--status", binary=s.host)
        return code == 0 and re.search(r"^agent: running", out, re.M)

    def on_time(summary, due):
        notified = server.notified(summary)
        late = notified["at"] - due / 1000.0
        check(-0.05 <= late <= LATE_LIMIT, "%s shown %.3f s after its due moment" % (summary, late))
        print("e2e agent: %s shown %.3f s after its due moment" % (summary, late))
        return notified

    phase(1)
    # In German: the agent, which serves applications of any language,
    # labels the default action in the application's.
    app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"),
                  env={"LANG": "de_DE.UTF-8", "LANGUAGE": "de_DE:de"})
    first = seen(1)
    quit_window()
    s.poll(lambda: app.proc.poll() is not None, 30, "the application to quit")
    s.poll(agent_running, 10, "the agent to run")
    # Registered at the first schedule: D-Bus activation and login, both
    # starting the agent's own program (no `calvento agent` in between).
    agent = os.path.join(os.path.dirname(os.path.abspath(s.calvento)), "calvento-agent")
    for path in (os.path.join(s.env["XDG_DATA_HOME"], "dbus-1", "services", "app.calvento.NotificationAgent.service"),
                 os.path.join(s.env["XDG_CONFIG_HOME"], "autostart", "app.calvento.NotificationAgent.desktop")):
        check(os.path.exists(path), "no %s" % path)
        with open(path) as f:
            text = f.read()
        check("\nExec=%s\n" % agent in text, "%s: %r" % (path, text))
    tap = on_time("Agent tap", first["due"])
    check(tap["actions"][:2] == ["default", "\u00d6ffnen"], "actions %r" % tap["actions"])
    # The sound as the running application sends it, and the application's icon.
    check(tap["hints"].get("sound-file", "").endswith("/public/ping__e2e.wav"), "hints %r" % tap["hints"])
    check(tap["app_icon"].startswith("file://") and tap["app_icon"].endswith("/icon.png"), "app_icon %r" % tap["app_icon"])

    phase(2)
    server.send(emit="ActionInvoked", id=tap["id"], key="default")
    second = seen(2)
    quit_window()
    reply = on_time("Agent reply", second["due"])
    check("inline-reply" in reply["actions"], "actions %r" % reply["actions"])

    phase(3)
    server.send(emit="NotificationReplied", id=reply["id"], text="On my way")
    seen(3)
    quit_window()
    # Nothing pending any more: the agent goes away by itself.
    s.poll(lambda: not agent_running(), 30, "the agent to exit")
