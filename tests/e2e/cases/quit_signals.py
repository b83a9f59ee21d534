"""SIGTERM, SIGINT and SIGHUP quit the application the way closing its
window does: the scene resigns, goes to the background and disconnects, the
application terminates, and the program exits 0. Each signal goes to the
program alone (not its process group), as `kill PID` sends it."""

import os
import signal

from driver import check

SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
ORDER = ["sceneWillResignActive", "sceneDidEnterBackground", "sceneDidDisconnect", "applicationWillTerminate"]


def callbacks(app):
    return [l.split()[1] for l in app.output.snapshot() if l.startswith("e2e-scene ")]


def run(s):
    container = s.work + "/container"
    for number in SIGNALS:
        name = signal.Signals(number).name
        app = s.start("run", s.bundle, "--container", container, name=name.lower())
        app.wait_line(r"^e2e-scene sceneDidBecomeActive covered=0$", 60, after_cursor=False)
        before = len(callbacks(app))
        os.kill(app.proc.pid, number)
        s.poll(lambda: app.proc.poll() is not None, 30, "the program to quit on %s" % name)
        check(app.proc.returncode == 0, "%s: the program exited with %s" % (name, app.proc.returncode))
        after = callbacks(app)[before:]
        check(after == ORDER, "%s: the lifecycle callbacks after the signal: %r" % (name, after))
