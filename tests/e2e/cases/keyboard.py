"""The shell's sheets and dialogs driven with key presses only (the page is
cases/keyboard.js): the permission dialog answers Return with Allow; in the
share sheet Tab moves from activity to activity, Return and Space activate
the focused one and the focus goes round the sheet, never to the page."""

import os
import stat
import time

from driver import TIME_SCALE, check

CHECKS = ["Return allows in the permission dialog", "Tab reaches Mail and Return activates it",
          "Tab comes round to Copy and Space activates it", "Shift+Tab goes round to Cancel"]


def mail_handler(s):
    """A mail program of the test's own: it writes the mailto URL it is given to a file."""
    received = os.path.join(s.work, "mail-url.txt")
    script = os.path.join(s.work, "mail.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s' \"$1\" > %s\n" % received)
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    applications = os.path.join(s.env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "e2e-mail.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=E2E Mail\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/mailto;\nNoDisplay=true\n" % script)
    os.makedirs(s.env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(s.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/mailto=e2e-mail.desktop\n")
    return received


def keys(s, window, *names):
    s.xdo("windowactivate", "--sync", window)
    for name in names:
        s.xdo("key", "--clearmodifiers", name)
        time.sleep(0.15)


def run(s):
    received = mail_handler(s)
    app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"),
                  env={"XDG_STATE_HOME": os.path.join(s.work, "state")})
    app.wait_line(r"E2E-STEP dialog-return", 60)
    dialog = s.dialog("Calvento E2E")
    time.sleep(1.0 * TIME_SCALE)
    s.save_screenshot("permission-dialog")
    keys(s, dialog, "Return")
    window = s.window("Calvento E2E")

    # The sheet takes the focus on its first activity, Copy, once it shows.
    app.wait_line(r"E2E-STEP tab-return", 30)
    time.sleep(0.8 * TIME_SCALE)
    keys(s, window, "Tab", "Return")
    s.poll(lambda: os.path.exists(received) and os.path.getsize(received) > 0, 20, "the mail program to be started")
    with open(received) as f:
        url = f.read()
    check(url.startswith("mailto:?") and "subject=Keyboard%20subject" in url and "keyboard%20text" in url,
          "the mail program got %r" % url)

    # Copy, Mail, Cancel: three Tabs come round to Copy.
    app.wait_line(r"E2E-STEP tab-round-space", 30)
    time.sleep(0.8 * TIME_SCALE)
    keys(s, window, "Tab", "Tab", "Tab", "space")

    app.wait_line(r"E2E-STEP shift-tab-return", 30)
    time.sleep(0.8 * TIME_SCALE)
    keys(s, window, "shift+Tab", "Return")
    app.expect_checks(CHECKS, timeout=60)
