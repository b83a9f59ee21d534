"""A permission question that ends because the application quits decides
nothing (cases/permission_quit.js): with the dialog up, the program is
stopped (SIGTERM, the way a terminal stops a dev session), and its
window is taken away under a second one; each next start still reads
"prompt". Escape on the dialog is the user's refusal and is kept."""

import os
import signal
import time

from driver import TIME_SCALE, check

TITLE = "Calvento E2E"


def start(s, step):
    """Starts the program and waits until its page asks, having found the
    permission still to be asked."""
    app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"),
                  env={"CALVENTO_E2E_PARAM": step}, name=step)
    app.wait_line(r"E2E-STEP asking", 60)
    app.expect_checks(["the permission is still to be asked"])
    return app


def run(s):
    # Stopped by a signal while the dialog asks.
    app = start(s, "signal")
    s.dialog(TITLE)
    os.killpg(app.proc.pid, signal.SIGTERM)
    s.poll(lambda: app.proc.poll() is not None, 20, "the program to quit on SIGTERM")

    # The window taken away under the dialog (its X window destroyed).
    app = start(s, "window")
    dialog = s.dialog(TITLE)
    window = s.window(TITLE)
    check(window != dialog, "the dialog and the window are one")
    s.xdo("windowclose", window)
    s.poll(lambda: app.proc.poll() is not None, 20, "the program to quit with its window closed")
    check(not app.has_line(r"CRITICAL"), "GTK complained while the dialog went")

    # Escape refuses, and that is kept.
    app = start(s, "escape")
    dialog = s.dialog(TITLE)
    time.sleep(0.5 * TIME_SCALE)

    def refused():
        if app.has_line(r"E2E-STEP refused"):
            return True
        if dialog in s.xdo("search", "--onlyvisible", "--name", "^%s$" % TITLE).split():
            s.xdo("windowactivate", "--sync", dialog)
            s.xdo("key", "--clearmodifiers", "Escape")
        time.sleep(1.0 * TIME_SCALE)
        return app.has_line(r"E2E-STEP refused")

    s.poll(refused, 30 * TIME_SCALE, "the dialog's answer to Escape", interval=0.2)
    app.expect_checks(["the permission is still to be asked", "Escape refuses", "the refusal is kept"])
