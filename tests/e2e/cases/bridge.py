"""The bridge end to end: the page's checks (cases/bridge.js) and the
console lines they leave in the bridge log."""

CHECKS = [
    "call and answer", "calls in flight answer in order", "services convenience", "resolved without data", "rejection with code and data",
    "rejection without code", "unknown service and method", "dates travel tagged", "what a call's options are written as", "kept-alive call",
    "kept-alive call rejected", "event to a listener", "event retained until a listener", "localUrl fetch with ranges",
    "localUrl fetch reads the file directly", "console reaches the log",
]


def run(s):
    app = s.start("run", s.bundle, "--container", s.work + "/container")
    app.expect_checks(CHECKS)
    place = r"\(app://localhost/cases/bridge\.js:\d+:\d+\)"
    app.wait_line(r'^calvento\[warn\] console\.warn %s: e2e warn line \{"k":1\}$' % place, 5, after_cursor=False)
    app.wait_line(r'^calvento\[error\] console\.error %s: e2e error line\\nsecond part$' % place, 5,
                  after_cursor=False)
