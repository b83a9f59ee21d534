"""The shell's sheets and dialogs driven with key presses only (the page is
cases/keyboard.js): the permission dialog answers Return with Allow; in the
share sheet Tab moves from activity to activity, Return and Space activate
the focused one and the focus goes round the sheet, never to the page."""

import os
import time

from driver import TIME_SCALE, check

CHECKS = ["Return allows in the permission dialog", "Tab reaches Mail and Return activates it",
          "Tab comes round to Copy and Space activates it", "Shift+Tab goes round to Cancel"]


def keys(s, window, *names):
    s.xdo("windowactivate", "--sync", window)
    for name in names:
        s.xdo("key", "--clearmodifiers", name)
        time.sleep(0.15)


# The web layer's yellow under the sheet's backdrop (black at 32 %).
DIMMED_RGB = (166, 152, 52)


def sheet_shown(s, rect):
    """Once the page is dimmed and the light sheet sits in the middle of the
    window; then a moment for the sheet to take the focus."""
    x, y, w, h = rect

    def probe():
        shot = s.screenshot()
        dimmed = shot.fraction((x + 10, y + 60, 160, 60), DIMMED_RGB, tolerance=12) > 0.8
        sheet = shot.count_near((x + w // 2 - 40, y + h // 2 - 20, 80, 40), (250, 250, 250), tolerance=12) > 1000
        return dimmed and sheet

    s.poll(probe, 20 * TIME_SCALE, "the share sheet over the web layer")
    time.sleep(0.5 * TIME_SCALE)


def run(s):
    received = s.default_handler(("mailto",), "e2e-mail")
    app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"),
                  env={"XDG_STATE_HOME": os.path.join(s.work, "state")})
    app.wait_line(r"E2E-STEP dialog-return", 60)
    dialog = s.dialog("Calvento E2E")
    time.sleep(1.0 * TIME_SCALE)
    s.save_screenshot("permission-dialog")
    # A busy desktop may drop the key: Return again while the dialog stays.
    def answered():
        if app.has_line(r"E2E-STEP tab-return"):
            return True
        if dialog in s.xdo("search", "--onlyvisible", "--name", "^Calvento E2E$").split():
            keys(s, dialog, "Return")
        time.sleep(1.5 * TIME_SCALE)
        return app.has_line(r"E2E-STEP tab-return")

    keys(s, dialog, "Return")
    s.poll(answered, 30 * TIME_SCALE, "the dialog's answer to Return", interval=0.2)
    window = s.window("Calvento E2E")
    rect = s.geometry(window)

    # The sheet takes the focus on its first activity, Copy, once it shows.
    sheet_shown(s, rect)
    keys(s, window, "Tab", "Return")
    s.poll(lambda: os.path.exists(received) and os.path.getsize(received) > 0, 20, "the mail program to be started")
    with open(received) as f:
        url = f.read().strip()
    check(url.startswith("mailto:?") and "subject=Keyboard%20subject" in url and "keyboard%20text" in url,
          "the mail program got %r" % url)

    # Copy, Mail, Cancel: three Tabs come round to Copy.
    app.wait_line(r"E2E-STEP tab-round-space", 30)
    sheet_shown(s, rect)
    keys(s, window, "Tab", "Tab", "Tab", "space")

    app.wait_line(r"E2E-STEP shift-tab-return", 30)
    sheet_shown(s, rect)
    keys(s, window, "shift+Tab", "Return")
    app.expect_checks(CHECKS, timeout=60)
