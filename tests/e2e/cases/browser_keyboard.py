"""The full-screen in-app browser from the keyboard alone
(cases/browser_keyboard.js opens it): Tab goes from Done to back and
forward, Return on each goes through the history (when one of them cannot be
used any more the focus moves to the other), Shift+Tab reaches Done, whose
Return closes the browser; a second browser closes with Escape pressed in
its page. Each
page tells the server when it shows, so the driver sees where it went."""

import time

from driver import TIME_SCALE, check

# /a goes on to /b, /b to /c, and /c back to /b, once each: at /b both back
# and forward can be used. Every showing (a load or the history's cache)
# reports itself.
PAGE = """<!doctype html><html><head><title>%(name)s</title></head>
<body style="margin:0;background:#2e86de;height:100vh">page %(name)s
<script>
  addEventListener("pageshow", function () {
    fetch("/seen/%(name)s?" + Date.now());
    var key = "went-%(name)s";
    if (sessionStorage.getItem(key)) return;
    sessionStorage.setItem(key, "1");
    setTimeout(function () { %(next)s; }, 200);
  });
</script></body></html>"""


def pages():
    nexts = {"a": 'location.href = "/b"', "b": 'location.href = "/c"', "c": "history.back()", "d": ""}
    return {"/" + name: PAGE % {"name": name, "next": step} for name, step in nexts.items()}


def run(s):
    base, requests = s.serve(pages())
    app = s.start("run", s.bundle, "--container", s.work + "/container", env={"CALVENTO_E2E_PARAM": base})
    app.wait_line(r"E2E-STEP tab", 60)
    window = s.window("Calvento E2E")

    def seen():
        return [r.split("?")[0][len("/seen/"):] for r in requests if r.startswith("/seen/")]

    s.poll(lambda: seen() == ["a", "b", "c", "b"], 30, "the browser to settle on /b (seen: %s)" % seen())
    time.sleep(0.5 * TIME_SCALE)

    def keys(*names):
        s.xdo("windowactivate", "--sync", window)
        for name in names:
            s.xdo("key", "--clearmodifiers", name)
            time.sleep(0.2 * TIME_SCALE)

    # The browser opened with the focus on Done: Tab reaches back, and
    # Return on it goes back to /a.
    keys("Tab", "Return")
    s.poll(lambda: seen()[4:] == ["a"], 20, "Return on back to show /a (seen: %s)" % seen())
    # Back cannot be used at /a: the focus went on to forward.
    keys("Return")
    s.poll(lambda: seen()[5:] == ["b"], 20, "Return on forward to show /b (seen: %s)" % seen())
    # Shift+Tab and Tab go between back and forward.
    keys("shift+Tab", "Tab", "Return")
    s.poll(lambda: seen()[6:] == ["c"], 20, "Return on forward to show /c (seen: %s)" % seen())
    # Forward cannot be used at /c: the focus is on back; Shift+Tab reaches Done.
    keys("shift+Tab", "Return")
    app.wait_line(r"E2E-STEP escape", 30)
    s.poll(lambda: seen()[7:] == ["d"], 20, "the second browser to show /d (seen: %s)" % seen())
    # The focus in the page (a click there), which leaves Escape alone: it closes the browser.
    x, y, w, h = s.geometry(window)
    s.xdo("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
    time.sleep(0.5 * TIME_SCALE)
    keys("Escape")
    app.expect_checks(["Tab reaches Done and Return closes the browser", "Escape closes the full-screen browser"])
    check(seen()[8:] == [], "a page showed again after the browser closed: %s" % seen())
