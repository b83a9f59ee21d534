"""Pages of another origin get no bridge (nor the file channel): an iframe from a 127.0.0.1 server
inside the application's page, and the same server's page after the main
frame navigates there. Messages they post to the native handler directly are
dropped."""

import urllib.parse

from driver import check

PROBE = """
<!doctype html><html><body><script>
  const info = { bridge: typeof window.bridge, internal: typeof window.__calventoBridge,
                 files: typeof window.__calventoFiles, posted: false };
  try {
    window.webkit.messageHandlers.calvento.postMessage(
      '{"type":"call","id":"1","service":"E2EProbe","method":"emit","options":{"event":"forged","retain":true}}');
    info.posted = true;
  } catch (e) { info.posted = String(e); }
  %s
</script></body></html>
"""
FRAME = PROBE % 'parent.postMessage(info, "*");'
NAV = PROBE % 'fetch("/report?" + new URLSearchParams(info));'


def run(s):
    base, requests = s.serve({"/frame.html": FRAME, "/nav.html": NAV})
    app = s.start("run", s.bundle, "--container", s.work + "/container", env={"CALVENTO_E2E_PARAM": base})
    results = app.expect_checks(["iframe of another origin has no bridge", "a forged message is not heard"])
    frame = next(r for r in results if r["name"] == "iframe of another origin has no bridge")["detail"]

    report = s.poll(lambda: next((r for r in requests if r.startswith("/report?")), None), 20,
                    "the navigated page's report")
    nav = dict(urllib.parse.parse_qsl(report.split("?", 1)[1]))
    check(nav.get("bridge") == "undefined" and nav.get("internal") == "undefined" and nav.get("files") == "undefined",
          "the navigated page sees a bridge: %s" % nav)
    posted = [frame.get("posted") is True, nav.get("posted") == "true"].count(True)
    if posted:
        s.poll(lambda: sum(1 for l in app.output.snapshot() if "dropped a message from outside" in l) >= posted, 10,
               "the forged messages to be dropped")
