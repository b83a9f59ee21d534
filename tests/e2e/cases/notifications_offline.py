"""Local notifications without a desktop notification server on the bus:
one clear log line says why desktop notifications are off, and a
notification that arrives while the application is active still shows as
the in-window banner (cases/notifications_offline.js in the page)."""

import os

from __main__ import check  # noqa: E402  (the driver runs as the main module)

CHECKS = ["granted beforehand", "received while active"]
BANNER_RGB = (32, 36, 40)


def run(s):
    s.grant_notifications()
    app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"))
    app.wait_line(r"E2E-STEP shown", 60, after_cursor=False)
    window = s.window("Calvento E2E")
    x0, y0, w, h = s.geometry(window)
    # The pointer resting on the banner keeps it up while we look.
    s.xdo("mousemove", str(x0 + w // 2), str(y0 + 40))

    def banner():
        img = s.screenshot()
        return img.fraction((x0 + w // 2 - 150, y0 + 20, 300, 40), BANNER_RGB) > 0.5

    s.poll(banner, 10, "the banner in the window")
    s.save_screenshot("offline-banner")
    app.expect_checks(CHECKS, 30)
    off = [l for l in app.output.snapshot() if "Desktop notifications are off" in l]
    check(len(off) == 1, "one log line about desktop notifications: %r" % off)
    check("no notification server on the session bus" in off[0], "the reason: %r" % off[0])
