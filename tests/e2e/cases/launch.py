"""URLs that open the application: one instance per bundle. A URL given at
start is the launch URL and reaches the first "appUrlOpen" listener; `open`
hands later URLs to the running instance (https ones as universal links);
`open` without a running instance starts one with its URL."""

from driver import check


def urls(app):
    return [l.split("E2E-URL ", 1)[1] for l in app.output.snapshot() if "E2E-URL " in l]


def run(s):
    container = s.work + "/container"
    app = s.start("run", s.bundle, "--container", container, "--url", "calvento-e2e://launch/first?x=1")
    app.expect_checks(["launch url"])
    s.poll(lambda: urls(app) == ["calvento-e2e://launch/first?x=1"], 15, "the launch URL event")

    for url in ["calvento-e2e://second", "https://calvento.app/universal/link"]:
        code, out, err = s.run_cli("open", url, s.bundle)
        check(code == 0, "open %s exited %d: %s" % (url, code, err))
    s.poll(lambda: urls(app) == ["calvento-e2e://launch/first?x=1", "calvento-e2e://second",
                                 "https://calvento.app/universal/link"], 15, "the opened URLs, in order")
    # A second `run` only presents the running instance.
    code, out, err = s.run_cli("run", s.bundle)
    check(code == 0, "a second run exited %d: %s" % (code, err))
    check(app.proc.poll() is None, "the running instance went away")
    app.stop()

    cold = s.start("open", "calvento-e2e://cold/start", s.bundle, "--container", container, name="cold")
    cold.expect_checks(["launch url"])
    s.poll(lambda: urls(cold) == ["calvento-e2e://cold/start"], 15, "the cold-start URL event")

    # Closing the window disconnects the scene and ends the program cleanly.
    cold.wait_line(r"^e2e-scene sceneDidBecomeActive covered=0$", 30, after_cursor=False)
    s.close_window(cold)
    cold.wait_line(r"^e2e-scene sceneDidDisconnect covered=0$", 10, after_cursor=False)
    check(cold.proc.returncode == 0, "the program exited with %s after its window closed" % cold.proc.returncode)
