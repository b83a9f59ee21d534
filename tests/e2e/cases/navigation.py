"""Navigation policy (public/cases/navigation.js). A stand-in default handler
(a .desktop file of the test's own for x-scheme-handler/http, https,
mailto, smb and ssh under the session's XDG_DATA_HOME) records each URL it
is given; the page checks that it got them and that the page stayed. The
other site is never asked for a page by the application's view: only the
handler gets its URLs. One click hands over once; hidden frames and a frame
of another origin start no handler. Refusals are one bridge-log line each,
repeats collapsed."""

from driver import check

CHECKS = [
    "a script's location change to another site goes to the browser", "frames start no handler without a click",
    "an external link goes to the default browser, the page stays", "a target=_blank link goes to the default browser",
    "window.open goes to the default browser", "mailto: goes to its handler",
    "a link to the bundle's own scheme arrives as appUrlOpen", "one click opening 50 windows hands over once",
    "a frame of another origin follows its own links",
    "javascript: and data: main-frame navigations are refused",
    "a confirm() dialog carries the display name and answers",
]
TITLE = "Calvento E2E"
CLICKS = 6
# A frame of another origin whose link leads to another of its pages, in it.
LINKS = """<!doctype html><html><body><a id="a" href="/inner.html">inner</a><script>
  document.getElementById("a").click();
</script></body></html>"""
INNER = """<!doctype html><html><body><script>parent.postMessage("inner", "*");</script></body></html>"""
# A frame of another origin that asks for handlers on its own, and for the
# top frame to go to one.
HANDLERS = """<!doctype html><html><body><script>
  function link(href) { const a = document.createElement("a"); a.href = href; document.body.appendChild(a); a.click(); }
  for (let i = 0; i < 10; i++) {
    link("smb://frame-" + i + "/share");
    link("mailto:frame-other-" + i + "@example.com");
  }
  try { top.location.href = "mailto:frame-top@example.com"; } catch (e) {}
  location.href = "ssh://frame-self";
  setTimeout(function () { parent.postMessage("asked", "*"); }, 300);
</script></body></html>"""


def message_box(s, window):
    """The box around the dialog's first line of text (the message), and the
    share of its pixels that have the dialog's background colour: most of
    them around glyphs, none on a highlight that fills the box."""
    x, y, w, h = s.geometry(window)
    if w < 20 or h < 20:
        return None
    shot = s.screenshot()
    background = shot.pixel(x + 4, y + 4)
    if max(background) - min(background) > 16:
        return None  # not the dialog's own grey yet (GTK has not drawn it)
    left, right = x + 4, x + w - 4
    rows = []
    for row in range(y + 4, y + h - 4):
        ink = [col for col in range(left, right) if shot.pixel(col, row) != background]
        if ink:
            rows.append((row, min(ink), max(ink)))
        elif rows:
            break
    if not rows:
        return None
    top, bottom = rows[0][0], rows[-1][0]
    x0, x1 = min(r[1] for r in rows), max(r[2] for r in rows)
    total = (bottom - top + 1) * (x1 - x0 + 1)
    same = sum(1 for row in range(top, bottom + 1) for col in range(x0, x1 + 1) if shot.pixel(col, row) == background)
    return (x0, top, x1 - x0 + 1, bottom - top + 1), same / total


def run(s):
    base, requests = s.serve({"/handlers.html": HANDLERS, "/links.html": LINKS, "/inner.html": INNER})
    opened = s.default_handler(("http", "https", "mailto", "smb", "ssh"))
    app = s.start("run", s.bundle, "--container", s.work + "/container",
                  env={"CALVENTO_E2E_PARAM": base, "CALVENTO_E2E_OPENED": opened})
    window = None
    for n in range(1, CLICKS + 1):
        app.wait_line(r"E2E-STEP click %d$" % n, 60)
        window = window or s.window(TITLE)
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
    # The dialog opens with nothing selected: its message is drawn on the
    # dialog's background, not on a selection's highlight.
    drawn = []

    def message_drawn():
        drawn.append(message_box(s, window))
        return len(drawn) >= 2 and drawn[-1] is not None and drawn[-1] == drawn[-2]

    s.poll(message_drawn, 20, "the dialog's message to be drawn", interval=0.3)
    box, background_share = drawn[-1]
    if background_share < 0.3:
        s.save_screenshot("script-dialog")
    check(background_share >= 0.3, "the dialog's message is highlighted: its box %r is %.0f %% background"
          % (box, 100 * background_share))
    # A real key press to the window with the focus. With --window, xdotool
    # sends a synthetic event unless X's focus is on that very window, which
    # lasts only until GTK moves it to a child window of its own; GTK reads
    # keys through XInput 2, which a synthetic event never reaches.
    s.xdo("key", "Return")
    app.expect_checks(CHECKS)
    lines = app.output.snapshot()
    refusals = [l for l in lines if "navigation: refused" in l and ("javascript:" in l or "data:" in l)]
    if len(refusals) != 2:
        raise AssertionError("one line per refusal: %s" % refusals)
    # The other site was never asked for a page by the application's view.
    asked = [r for r in requests if r not in ("/handlers.html", "/links.html", "/inner.html")]
    check("/inner.html" in requests, "the frame's own link never loaded: %s" % requests)
    check(not asked, "the application's view asked the other site for %s" % asked)
    # Refusals of the storms are collapsed, not one line each.
    storm = [l for l in lines if "navigation: refused" in l and "frame-" in l or "/storm-" in l and "refused" in l]
    check(0 < len(storm) <= 8, "storm refusals logged %d lines: %s" % (len(storm), storm[:10]))
