"""A redirect is another navigation action (public/cases/redirect.js): in
`calvento dev`, the dev server's /go redirects to a second loopback site.
For the main frame the browser (the test's stand-in handler) gets the
target and the second site is asked for nothing; a frame's redirect loads
in the frame."""

import http.server
import os
import threading

from driver import check

FRAMED = """<!doctype html><html><body><script>parent.postMessage("framed", "*");</script></body></html>"""


def server(s, pages, redirect_to=None):
    requests = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            requests.append(self.path)
            path = self.path.split("?")[0]
            if path == "/go" and redirect_to:
                self.send_response(302)
                self.send_header("Location", redirect_to() + self.path.split("to=")[-1])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = pages.get(path)
            if body is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            data = body.encode()
            kind = "text/javascript" if path.endswith(".js") else "text/html"
            self.send_response(200)
            self.send_header("Content-Type", kind + "; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    s.servers.append(httpd)
    return "http://127.0.0.1:%d" % httpd.server_address[1], requests


def run(s):
    other, other_requests = server(s, {"/framed.html": FRAMED, "/target": "<p>target</p>"})
    public = os.path.join(s.bundle, "public")
    pages = {}
    for name in ("index.html", "e2e.js", "cases/redirect.js"):
        with open(os.path.join(public, name), encoding="utf-8") as f:
            pages["/" + name] = f.read()
    pages["/"] = pages["/index.html"]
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
