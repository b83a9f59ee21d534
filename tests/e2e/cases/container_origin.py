"""Files in the container never script the application: an HTML and an SVG
file written to the container, shown in an iframe of the application's page,
run no script and get no bridge; opened as the top page they are refused
(public/cases/container_origin.js). Each file's script would ask the server
for /ran-<name> synchronously before /seen-<name> is asked for by an element
after it."""

from driver import check


def expect_inert(requests, name):
    seen = "/seen-" + name
    ran = [r for r in requests if r.startswith("/ran-" + name)]
    check(seen in [r.split("?")[0] for r in requests], "the %s document never loaded: %s" % (name, requests))
    check(not ran, "the %s document ran script: %s" % (name, ran))


def run(s):
    base, requests = s.serve({})
    for top in ("html", "svg"):
        app = s.start("run", s.bundle, "--container", s.work + "/container", env={"CALVENTO_E2E_PARAM": base + " " + top},
                      name="app-" + top)
        if top == "html":
            app.expect_checks(["container files are served from their own origin, sandboxed",
                               "a container frame.html in an iframe cannot reach the page",
                               "a container frame.svg in an iframe cannot reach the page"])
            for name in ("frame-html", "frame-svg"):
                expect_inert(requests, name)
            check("/after-frame.html" in requests and "/after-frame.svg" in requests, "requests: %s" % requests)
        else:
            app.wait_line(r"E2E-DONE", 60, after_cursor=False)
        # As the top page a container file is refused outright: the main frame
        # stays on the application's origin.
        app.wait_line(r"navigation: refused a page of app://files/.*/top\.%s" % top, 30, after_cursor=False)
        check(not [r for r in requests if "-top-" + top in r], "the top %s page loaded: %s" % (top, requests))
        check(not app.has_line("dropped a message from outside"), "a container page posted to the bridge")
        app.stop()
