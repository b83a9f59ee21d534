"""Navigation policy (public/cases/navigation.js). A stand-in default handler
(a .desktop file of the test's own for x-scheme-handler/http, https and
mailto under the session's XDG_DATA_HOME) records each URL it is given; the
page checks that it got them and that the page stayed. Refusals are one
bridge-log line each."""

from driver import check

CHECKS = [
    "an external link goes to the default browser, the page stays", "a target=_blank link goes to the default browser",
    "window.open goes to the default browser", "mailto: goes to its handler",
    "a link to the bundle's own scheme arrives as appUrlOpen", "javascript: and data: main-frame navigations are refused",
    "a confirm() dialog carries the display name and answers",
]
TITLE = "Calvento E2E"


def run(s):
    base, requests = s.serve({})
    opened = s.default_handler(("http", "https", "mailto"))
    app = s.start("run", s.bundle, "--container", s.work + "/container",
                  env={"CALVENTO_E2E_PARAM": base, "CALVENTO_E2E_OPENED": opened})
    app.wait_line(r"E2E-STEP click", 60)
    window = s.window(TITLE)
    x, y, w, h = s.geometry(window)
    s.xdo("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
    app.wait_line(r"E2E-STEP refuse", 60)
    app.wait_line(r"navigation: refused .*javascript:window\.__refusedRan", 20, after_cursor=False)
    app.wait_line(r"navigation: refused .*data:text/html", 20, after_cursor=False)
    code, out, err = s.run_cli("open", "calvento-e2e://final", s.bundle)
    if code != 0:
        raise AssertionError("calvento open: %d %s" % (code, err))
    # The dialog is a second window with the display name for its title (the
    # main one has it too), and Return answers OK.
    app.wait_line(r"E2E-STEP dialog", 60)

    def dialog():
        ids = s.xdo("search", "--onlyvisible", "--name", "^%s$" % TITLE).split()
        sized = sorted((w * h, i) for i in ids for (_, _, w, h) in [s.geometry(i)] if w > 1 and h > 1)
        return sized[0][1] if len(sized) >= 2 else None

    window = s.poll(dialog, 20, "a dialog titled %r" % TITLE)
    check(not s.xdo("search", "--onlyvisible", "--name", "JavaScript"), "a window is titled JavaScript")
    s.xdo("windowactivate", "--sync", window)
    s.xdo("key", "--window", window, "Return")
    app.expect_checks(CHECKS)
    refusals = [l for l in app.output.snapshot() if "navigation: refused" in l]
    if len(refusals) != 2:
        raise AssertionError("one line per refusal: %s" % refusals)
