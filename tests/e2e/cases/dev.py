"""calvento dev against a dev server on 127.0.0.1 (public/cases/dev.js): the
server's page gets the bridge and localUrl, a second loopback server on
another port gets neither (an iframe of it, and the main frame never goes
there), F5 reloads, F12 opens the web inspector and a second F12 closes it,
as Ctrl+Shift+I does both. A dev server that is not on this machine is
refused before anything starts."""

import time

from driver import TIME_SCALE, check

TITLE = "Calvento E2E (developer session)"
PAGE_RGB = (0xF4, 0xE0, 0x4D)
SECOND = """<!doctype html><html><body><script>
  parent.postMessage({ bridge: typeof window.bridge, internal: typeof window.__calventoBridge }, "*");
</script></body></html>"""


def run(s):
    for url, why in (("http://example.invalid:5173/", "only a server on this machine"),
                     ("ftp://127.0.0.1:5173/", "over http or https")):
        code, out, err = s.run_cli("dev", s.bundle, "--url", url)
        check(code == 2 and why in err, "dev --url %s: %d %r" % (url, code, err))

    second, second_requests = s.serve({"/frame.html": SECOND, "/away.html": SECOND})
    base, requests = s.serve(s.dev_server_pages("dev"))
    app = s.start("dev", s.bundle, "--container", s.work + "/container", "--url", base + "/",
                  env={"CALVENTO_E2E_PARAM": second})
    app.wait_line(r"E2E-STEP load 1", 60)
    app.wait_line(r"navigation: a page of %s/away\.html goes to the desktop's default handler" % second, 30,
                  after_cursor=False)
    window = s.window(TITLE)
    x, y, w, h = s.geometry(window)
    s.xdo("windowactivate", "--sync", window)
    s.xdo("key", "F5")
    app.wait_line(r"E2E-STEP load 2", 30)
    # The inspector opens docked in the lower part of the window (or in a
    # window of its own): either way the page no longer fills the window.
    page = (x, y + h * 2 // 3, w, h // 3 - 10)
    s.poll(lambda: s.screenshot().fraction(page, PAGE_RGB) > 0.9, 15, "the reloaded page to fill the window")
    def inspector_open():
        return (s.screenshot().fraction(page, PAGE_RGB) < 0.3
                or bool(s.xdo("search", "--onlyvisible", "--name", "Inspector")))

    def inspector_closed():
        return (s.screenshot().fraction(page, PAGE_RGB) > 0.9
                and not s.xdo("search", "--onlyvisible", "--name", "Inspector"))

    s.xdo("key", "F12")
    s.poll(inspector_open, 30, "the web inspector")
    s.save_screenshot("dev-inspector")
    # The inspector has the focus now: the same key, pressed there, closes it.
    time.sleep(1.0 * TIME_SCALE)
    s.xdo("key", "--clearmodifiers", "F12")
    s.poll(inspector_closed, 30, "the web inspector to close on a second F12")
    s.xdo("windowactivate", "--sync", window)
    s.xdo("key", "--clearmodifiers", "ctrl+shift+i")
    s.poll(inspector_open, 30, "the web inspector on Ctrl+Shift+I")
    time.sleep(1.0 * TIME_SCALE)
    s.xdo("key", "--clearmodifiers", "ctrl+shift+i")
    s.poll(inspector_closed, 30, "the web inspector to close on a second Ctrl+Shift+I")
    app.expect_checks(["the dev server's page has the bridge", "localUrl works from the dev origin",
                       "a second loopback origin gets no bridge", "the reloaded page has the bridge"])
    check(not any(r.startswith("/report") for r in second_requests), "second origin: %s" % second_requests)
