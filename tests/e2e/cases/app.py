"""The App service in the real program (page side: public/cases/app.js).
A URL that started the app reaches the first "appUrlOpen" listener, which
the page registers later, and is what "getLaunchUrl" returns; `calvento
open` hands a custom-scheme URL and a universal link to the running app;
minimising and restoring the window, and a brief loss of focus to another
window, produce "appStateChange", "pause" and "resume" in order."""

from driver import check

TITLE = "Calvento E2E"
LAUNCH_URL = "calvento-e2e://launch/app?from=start"

CHECKS = [
    "getLaunchUrl is the launch URL", "launch URL reaches the first listener once", "getInfo from the bundle",
    "not implemented here", "active before the moves", "opened URL and universal link while running",
    "lifecycle events in order",
]


def events(app):
    return [l.split("E2E-APP-EVENT ", 1)[1] for l in app.output.snapshot() if "E2E-APP-EVENT " in l]


def run(s):
    app = s.start("run", s.bundle, "--container", s.work + "/container", "--url", LAUNCH_URL,
                  env={"CALVENTO_E2E_PARAM": LAUNCH_URL})
    app.wait_line(r"E2E-READY", 60)
    window = s.window(TITLE)
    s.xdo("windowactivate", "--sync", window)
    app.wait_line(r"E2E-APP-LISTENING$", 60)

    for url in ["myscheme://x?y=1", "https://calvento.example/universal?q=1"]:
        code, out, err = s.run_cli("open", url, s.bundle)
        check(code == 0, "open %s exited %d: %s" % (url, code, err))
    app.wait_line(r'E2E \{"name":"opened URL and universal link while running"', 30)

    # Minimised, then restored.
    s.xdo("windowminimize", "--sync", window)
    app.wait_line(r"E2E-APP-EVENT pause$", 15)
    s.xdo("windowactivate", "--sync", window)
    app.wait_line(r'E2E-APP-EVENT appStateChange \{"isActive":true\}$', 15)
    app.wait_line(r"E2E-APP-GETSTATE true$", 15)

    # A brief interruption: another window has the focus for a moment.
    other = s.other_window()
    s.xdo("windowactivate", "--sync", other)
    app.wait_line(r'E2E-APP-EVENT appStateChange \{"isActive":false\}$', 15)
    app.wait_line(r"E2E-APP-GETSTATE false$", 15)
    s.xdo("windowactivate", "--sync", window)
    app.wait_line(r'E2E-APP-EVENT appStateChange \{"isActive":true\}$', 15)

    app.expect_checks(CHECKS)
    check(events(app) == ['appStateChange {"isActive":false}', "pause", "resume", 'appStateChange {"isActive":true}',
                          'appStateChange {"isActive":false}', 'appStateChange {"isActive":true}'],
          "lifecycle events: %s" % events(app))
