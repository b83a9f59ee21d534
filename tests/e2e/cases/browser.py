"""The in-app browser end to end: the page's checks (cases/browser.js) and
the driver as the user, who presses Done on the full-screen browser and
clicks outside the popover. Pages come from a server on 127.0.0.1."""

import __main__

check = __main__.check  # the driver's, whose failures it reports

CHECKS = [
    "ftp and mailto are refused", "an invalid url is refused", "close without a browser is refused",
    "open resolves once presented", "a second open is refused", "browserPageLoaded after the first load",
    "Done fires browserFinished", "a popover of a given size", "dismissing the popover fires browserFinished",
    "a failed first load still fires browserPageLoaded", "close resolves without browserFinished",
]

PAGE_RGB = (0x2E, 0x86, 0xDE)
TINT_RGB = (0xC0, 0x39, 0x2B)
WEB_LAYER_RGB = (0xF4, 0xE0, 0x4D)
PAGE = ("<!doctype html><html><head><title>E2E page</title></head>"
        "<body style='margin:0;background:#2e86de;height:100vh'>in-app page</body></html>")


def run(s):
    base, requests = s.serve({"/page": PAGE})
    app = s.start("run", s.bundle, "--container", s.work + "/container", env={"CALVENTO_E2E_PARAM": base})
    app.wait_line(r"E2E-STEP press-done", 60)
    win = s.window("Calvento E2E")
    x, y, w, h = s.geometry(win)
    check("/page" in requests, "the browser never asked the server for the page: %s" % requests)
    # The toolbar along the top takes the tint; the page fills the rest.
    shot = s.poll(lambda: (lambda i: i if i.fraction((x, y + 60, w, h - 80), PAGE_RGB) > 0.6 else None)(s.screenshot()),
                  15, "the page to fill the window")
    s.save_screenshot("browser-full-screen")
    check(shot.fraction((x, y, w, 40), TINT_RGB) > 0.4, "the toolbar is not tinted")
    # Done is the toolbar's first button.
    s.xdo("mousemove", "--window", win, "36", "22", "click", "1")

    app.wait_line(r"E2E-STEP dismiss-popover", 60)
    cx, cy = x + w // 2, y + h // 2
    shot = s.poll(lambda: (lambda i: i if i.fraction((cx - 150, cy - 60, 300, 140), PAGE_RGB) > 0.8 else None)(s.screenshot()),
                  15, "the popover's page in the middle of the window")
    s.save_screenshot("browser-popover")
    check(shot.fraction((x + 10, y + 10, 120, 60), WEB_LAYER_RGB, tolerance=8) < 0.1, "the web layer is not dimmed")
    # A click outside the popover is the user dismissing it.
    s.xdo("mousemove", "--window", win, "30", str(h - 30), "click", "1")

    app.expect_checks(CHECKS, timeout=90)
