"""A redirect is another navigation action (public/cases/redirect.js): in
`calvento dev`, the dev server's /go redirects to a second loopback site.
For the main frame the browser (the test's stand-in handler) gets the
target and the second site is asked for nothing; a frame's redirect loads
in the frame."""


from driver import check

FRAMED = """<!doctype html><html><body><script>parent.postMessage("framed", "*");</script></body></html>"""


def not_found(handler):
    handler.send_response(404)
    handler.send_header("Content-Length", "0")
    handler.end_headers()


def server(s, pages, redirect_to=None):
    """A loopback site whose /go?to=PATH redirects to PATH on redirect_to()."""
    if redirect_to:
        def go(handler):
            handler.send_response(302)
            handler.send_header("Location", redirect_to() + handler.path.split("to=")[-1])
            handler.send_header("Content-Length", "0")
            handler.end_headers()
        pages = dict(pages, **{"/go": go})
    return s.serve(pages, fallback=not_found)


def run(s):
    other, other_requests = server(s, {"/framed.html": FRAMED, "/target": "<p>target</p>"})
    pages = s.dev_server_pages("redirect")
    base, requests = server(s, pages, redirect_to=lambda: other)
    opened = s.default_handler(("http", "https"))
    app = s.start("dev", s.bundle, "--container", s.work + "/container", "--url", base + "/",
                  env={"CALVENTO_E2E_PARAM": other, "CALVENTO_E2E_OPENED": opened})
    app.expect_checks(["a frame's redirect to another site loads in the frame",
                       "the main frame's redirect to another site goes to the browser"])
    check("/framed.html" in other_requests, "the frame's redirect never loaded: %s" % other_requests)
    check("/target" not in other_requests, "the application's view asked the other site for /target: %s"
          % other_requests)
    check(app.has_line(r"navigation: a page of %s/target goes to the desktop's default handler" % other),
          "no hand-over line")
