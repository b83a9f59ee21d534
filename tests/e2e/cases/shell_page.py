"""A main frame of the application's own origin that fails to load shows the
shell's own page, never WebKit's error page and never with the bridge: in
`run` a missing file gives "Calvento E2E could not load its page: 404 Not
Found" with a Reload button (which asks again); in `dev` a dev server that
does not answer gives "Start your dev server at ... retrying every 2 s", and
the page comes once the server answers (public/cases/shell_page.js)."""

import socket

from driver import COVER_RGB, check

TITLE = "Calvento E2E"


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def shows_shell_page(s, title):
    window = s.window(title)
    s.xdo("windowactivate", "--sync", window)
    rect = s.geometry(window)
    # Active, so no cover: the brand colour is the shell's page.
    s.poll(lambda: s.screenshot().fraction(rect, COVER_RGB) > 0.6, 20, "the shell's page")
    return window


def run(s):
    app = s.start("run", s.bundle, "--container", s.work + "/container", name="run")
    failed = r"web view: Calvento E2E could not load its page app://localhost/missing\.html: 404 Not Found"
    app.wait_line(failed, 60)
    shows_shell_page(s, TITLE)
    check(len(app.results()) == 0, "a check ran in the shell's page: %r" % app.results())
    # Reload (focused) asks for the page again.
    s.xdo("key", "Return")
    app.wait_line(failed, 20)
    check(not app.has_line("dropped a message from outside"), "the shell's page posted to the bridge")
    app.stop()

    port = free_port()
    url = "http://127.0.0.1:%d/" % port
    dev = s.start("dev", s.bundle, "--container", s.work + "/container", "--url", url, name="dev")
    dev.wait_line(r"web view: the dev server at %s does not answer \(.*\); retrying every 2 s" % url, 60)
    shows_shell_page(s, TITLE + " (developer session)")
    check(not dev.has_line("E2E-READY"), "the shell's page has the bridge")
    s.serve(s.dev_server_pages("shell_page"), port=port)
    dev.expect_checks(["the dev server's page has the bridge"], timeout=30)
    answers = [l for l in dev.output.snapshot() if "does not answer" in l]
    check(len(answers) == 1, "one log line while the server was down: %s" % answers)
