"""Local notifications on the desktop (cases/notifications.js in the page):
the permission dialog in the window, a scheduled notification that fires
while the application is active (event, in-window banner, desktop
notification with actions, sound and image, launcher badge), and the user's
responses: a tap before any listener, an inline reply, an action button and
a dismissal on the desktop, a tap and a text reply in the banner. A test
notification server on the session bus plays the desktop."""

import json
import os
import subprocess
import sys
import threading
import time

# The driver runs as the main module; its Failure is what it reports.
from __main__ import Failure, check  # noqa: E402

CHECKS = [
    "permission dialog allows", "action types", "scheduled notification received while active",
    "response before any listener reaches the first listener", "inline reply from the desktop",
    "action button on the desktop", "dismissed on the desktop", "tap on the banner in the window",
    "text input in the banner", "removing all delivered clears the badge",
]
TIME_LIMIT = 150
BANNER_RGB = (32, 36, 40)
THUMBNAIL_RGB = (240, 120, 30)


class NotificationServer:
    """tests/e2e/notification_server.py on the session's bus: its records and commands."""

    def __init__(self, session):
        path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "notification_server.py")
        self.proc = subprocess.Popen([sys.executable, path, "--lifetime", str(TIME_LIMIT)], env=session.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     start_new_session=True, text=True)
        session.children.append(self.proc)
        self.records = []
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda r: r["type"] == "ready", "the notification server")

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.records.append(json.loads(line))
                self._cond.notify_all()

    def wait(self, predicate, what, timeout=20):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for r in self.records:
                    if predicate(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("timed out waiting for %s; server saw %s" % (what, json.dumps(self.records)))
                self._cond.wait(min(left, 0.2))

    def notified(self, summary):
        return self.wait(lambda r: r["type"] == "notify" and r["summary"] == summary, "Notify %r" % summary)

    def send(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()


def hover_banner(s, window):
    """Rests the pointer where the banner shows (top centre), which keeps it up."""
    x0, y0, w, h = s.geometry(window)
    for dx in (0, 6, 0):
        s.xdo("mousemove", str(x0 + w // 2 + dx), str(y0 + 40))  # no --sync: it waits forever when already there
        time.sleep(0.05)


def banner_box(s, window):
    """The in-window banner's bounding box (x, y, w, h) on the screen, found by its colour."""
    x0, y0, w, h = s.geometry(window)

    def find():
        img = s.screenshot()
        xs, ys = [], []
        for y in range(y0, min(y0 + 260, img.height), 2):
            for x in range(x0 + w // 4, x0 + 3 * w // 4, 2):
                p = img.pixel(x, y)
                if all(abs(p[k] - BANNER_RGB[k]) <= 6 for k in range(3)):
                    xs.append(x)
                    ys.append(y)
        if len(xs) < 400:
            return None
        return img, (min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys))

    try:
        return s.poll(find, 10, "the banner in the window")
    except Failure:
        s.save_screenshot("no-banner")
        raise


def button_centres(img, box):
    """Centres of the banner's action buttons (lighter runs in its lower part), left to right."""
    bx, by, bw, bh = box
    best = []
    for y in range(by + bh // 2, by + bh):
        runs, start = [], None
        for x in range(bx, bx + bw + 1):
            p = img.pixel(x, y) if x < bx + bw else (0, 0, 0)
            light = all(52 <= p[k] <= 90 for k in range(3))
            if light and start is None:
                start = x
            elif not light and start is not None:
                if x - start > 24:
                    runs.append((start, x, y))
                start = None
        if len(runs) > len(best):
            best = runs
    return [((a + b) // 2, y) for a, b, y in best]


def run(s):
    server = NotificationServer(s)
    container = os.path.join(s.work, "container")
    # Its own notification store: the permission is asked afresh.
    app = s.start("run", s.bundle, "--container", container, env={"XDG_STATE_HOME": os.path.join(s.work, "state")})
    app.wait_line(r"E2E-READY", 60, after_cursor=False)

    # The permission dialog, in front of the window; Return allows.
    # Titled with the application's name; the question is its heading.
    dialog = s.dialog("Calvento E2E")
    time.sleep(0.7)  # let it paint for the picture
    s.save_screenshot("permission-dialog")

    def allow():
        # Click Allow (the right-hand button at the bottom) while the dialog is up.
        if app.has_line(r"E2E-STEP permission"):
            return True
        if dialog in s.xdo("search", "--onlyvisible", "--name", "^Calvento E2E$").split():
            x, y, w, h = s.geometry(dialog)
            s.xdo("mousemove", str(x + 3 * w // 4), str(y + h - 20))
            time.sleep(0.1)
            s.xdo("click", "1")
        time.sleep(1)
        return app.has_line(r"E2E-STEP permission")

    s.poll(allow, 40, "the answer to the permission dialog", interval=0.2)
    app.wait_line(r"E2E-STEP permission", 10)
    # Back in the window once the dialog has gone: active again.
    s.poll(lambda: [l for l in app.output.snapshot() if l.startswith("e2e-scene ")][-1].startswith(
        "e2e-scene sceneDidBecomeActive"), 20, "the window to be active again")
    window = s.window("Calvento E2E")
    documents = os.path.join(container, "Documents")
    os.makedirs(documents, exist_ok=True)
    open(os.path.join(documents, "go-schedule"), "w").close()

    # 1: fired while active: banner in the window, desktop notification, badge.
    app.wait_line(r"E2E-STEP shown-1", 40)
    first = server.notified("First")
    check(first["body"] == "Fish &amp; chips", "the body is escaped for a markup server: %r" % first["body"])
    check(first["app_name"] == "Calvento E2E", "app name %r" % first["app_name"])
    # The application's own icon, and the desktop entry `calvento install` writes.
    check(first["app_icon"].startswith("file:///") and first["app_icon"].endswith("/icon.png"),
          "app icon %r" % first["app_icon"])
    actions = first["actions"]
    check(actions[:2] == ["default", "Open"] and "inline-reply" in actions and "later" in actions,
          "actions %r" % actions)
    hints = first["hints"]
    check(hints.get("image-path", "").endswith("/cases/notifications-cat.png"), "image-path %r" % hints)
    check(hints.get("sound-file", "").endswith("/public/ping__e2e.wav"), "sound-file %r" % hints)
    check(hints.get("x-kde-reply-submit-button-text") == "Send", "reply button %r" % hints)
    check(hints.get("desktop-entry") == "app.calvento.e2e", "desktop-entry %r" % hints)
    hover_banner(s, window)
    server.wait(lambda r: r["type"] == "badge" and r["count"] == 3 and r["visible"] is True, "the badge 3")
    img, box = banner_box(s, window)
    s.save_screenshot("banner")
    check(img.count_near(box, THUMBNAIL_RGB, tolerance=20) > 200, "the banner shows the attachment's thumbnail")
    # A tap on the desktop before the page listens.
    server.send(emit="ActionInvoked", id=first["id"], key="default")

    app.wait_line(r"E2E-STEP shown-2", 30)
    server.send(emit="NotificationReplied", id=server.notified("Second")["id"], text="On my way")
    app.wait_line(r"E2E-STEP shown-3", 30)
    server.send(emit="ActionInvoked", id=server.notified("Third")["id"], key="later")
    app.wait_line(r"E2E-STEP shown-4", 30)
    server.send(emit="NotificationClosed", id=server.notified("Fourth")["id"], reason=2)

    # 5: a click on the banner itself.
    app.wait_line(r"E2E-STEP shown-5", 30)
    hover_banner(s, window)
    img, box = banner_box(s, window)
    s.xdo("mousemove", "--sync", str(box[0] + 90), str(box[1] + 22))
    s.xdo("click", "1")

    # 6: the banner's Reply button opens its text field.
    app.wait_line(r"E2E-STEP shown-6", 30)
    hover_banner(s, window)
    time.sleep(0.3)
    img, box = banner_box(s, window)
    buttons = button_centres(img, box)
    check(len(buttons) >= 2, "the banner's action buttons: %r in %r" % (buttons, box))
    s.xdo("mousemove", "--sync", str(buttons[0][0]), str(buttons[0][1]))
    s.xdo("click", "1")
    time.sleep(0.3)
    s.save_screenshot("banner-reply")
    s.xdo("type", "--delay", "20", "typed in the window")
    s.xdo("key", "Return")

    app.wait_line(r"E2E-STEP cleared", 30)
    server.wait(lambda r: r["type"] == "badge" and r["count"] == 0 and r["visible"] is False, "the badge cleared")
    app.expect_checks(CHECKS, 30)
