"""The share sheet end to end: the page's checks (cases/share.js) and the
driver as the user, who chooses Copy (the text must then be on the
clipboard) and closes a second sheet with Escape."""

import subprocess
import sys

import __main__

check = __main__.check  # the driver's, whose failures it reports

CHECKS = [
    "canShare", "nothing to share is refused", "a second share is refused while the sheet shows",
    "copy resolves with its activity", "closing the sheet rejects with Share canceled",
]

# The web layer's yellow under the sheet's backdrop (black at 32 %).
DIMMED_RGB = (166, 152, 52)

# Reads the X clipboard as text with GTK, as another application would.
READ_CLIPBOARD = r'''
import sys, gi
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, GLib, Gtk
Gtk.init()
loop = GLib.MainLoop()
out = {}
def done(clipboard, result):
    try:
        out["text"] = clipboard.read_text_finish(result)
    except Exception as e:
        out["error"] = str(e)
    loop.quit()
Gdk.Display.get_default().get_clipboard().read_text_async(None, done)
GLib.timeout_add(5000, loop.quit)
loop.run()
sys.stdout.write(out.get("text") or "")
'''


def sheet_shown(s, rect):
    """A screenshot once the web layer is dimmed and a light sheet sits in
    the middle of the window (a popover: the window is large)."""
    x, y, w, h = rect

    def probe():
        shot = s.screenshot()
        dimmed = shot.fraction((x + 10, y + 60, 160, 60), DIMMED_RGB, tolerance=12) > 0.8
        sheet = shot.count_near((x + w // 2 - 40, y + h // 2 - 20, 80, 40), (250, 250, 250), tolerance=12) > 1000
        return shot if dimmed and sheet else None

    return s.poll(probe, 15, "the share sheet over the web layer")


def run(s):
    app = s.start("run", s.bundle, "--container", s.work + "/container")
    app.wait_line(r"E2E-STEP choose-copy", 60)
    win = s.window("Calvento E2E")
    rect = s.geometry(win)
    sheet_shown(s, rect)
    s.save_screenshot("share-sheet")
    s.xdo("windowactivate", "--sync", win)
    # Copy is the sheet's first activity and has the focus.
    s.xdo("key", "Return")

    app.wait_line(r"E2E-STEP clipboard", 30)
    p = subprocess.run([sys.executable, "-c", READ_CLIPBOARD], env=s.env, capture_output=True, text=True, timeout=30)
    check(p.stdout == "E2E clipboard text", "clipboard holds %r (%s)" % (p.stdout, p.stderr.strip()[-200:]))

    app.wait_line(r"E2E-STEP press-escape", 30)
    sheet_shown(s, rect)
    s.save_screenshot("share-sheet-with-file")
    s.xdo("key", "Escape")
    app.expect_checks(CHECKS, timeout=60)
