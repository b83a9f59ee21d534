"""Files in the container never script the application: an HTML and an SVG
file written to the container, shown in an iframe of the application's page,
run no script, get no bridge and load nothing from other hosts; opened as the
top page they are refused (public/cases/container_origin.js). Each file's
script would ask the server for /ran-<name> synchronously before the
container file seen-<name>.svg is asked for by an element after it (the
scheme handler logs it: there is no such file). A frame of another origin
(the server's /foreign.html) gets neither a container script nor a container
image, and its fetch() of one fails."""

from driver import check

# Includes the container script and image named in its hash, and tells the
# application's page what it got.
FOREIGN = """<!doctype html><html><body><script>
var names = location.hash.slice(1).split("|").map(decodeURIComponent);
document.write("<script src='" + names[0] + "'><\/script>");
function tell(image) {
  fetch(names[1]).then(function () { return "read"; }, function () { return "failed"; }).then(function (fetched) {
    parent.postMessage({ script: window.containerScriptRan ? "ran" : "not run", image: image, fetch: fetched }, "*");
  });
}
document.write("<img src='" + names[1] + "' onload='tell(\\"loaded\\")' onerror='tell(\\"failed\\")'>");
</script></body></html>"""


def expect_inert(app, requests, name):
    ran = [r for r in requests if r.startswith("/ran-" + name)]
    app.wait_line(r"app scheme: not found: app://files/Documents/shown/seen-%s\.svg" % name, 30, after_cursor=False)
    check(not ran, "the %s document ran script: %s" % (name, ran))


def run(s):
    base, requests = s.serve({"/foreign.html": FOREIGN})
    for top in ("html", "svg"):
        app = s.start("run", s.bundle, "--container", s.work + "/container", env={"CALVENTO_E2E_PARAM": base + " " + top},
                      name="app-" + top)
        if top == "html":
            app.expect_checks(["container files are served from their own origin, sandboxed",
                               "a container frame.html in an iframe cannot reach the page",
                               "a container frame.svg in an iframe cannot reach the page",
                               "a frame of another origin cannot include container files"])
            for name in ("frame-html", "frame-svg"):
                expect_inert(app, requests, name)
            check("/after-frame.html" in requests and "/after-frame.svg" in requests, "requests: %s" % requests)
            beacons = [r for r in requests if r.startswith("/beacon-")]
            check(not beacons, "container documents reached another host: %s" % beacons)
        else:
            app.wait_line(r"E2E-DONE", 60, after_cursor=False)
        # As the top page a container file is refused outright: the main frame
        # stays on the application's origin.
        app.wait_line(r"navigation: refused a page of app://files/.*/top\.%s" % top, 30, after_cursor=False)
        check(not [r for r in requests if "-top-" + top in r], "the top %s page loaded: %s" % (top, requests))
        check(not app.has_line("dropped a message from outside"), "a container page posted to the bridge")
        app.stop()
