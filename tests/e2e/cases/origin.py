"""Pages of another origin get no bridge (nor the file channel): an iframe from a 127.0.0.1 server
inside the application's page gets none, and a message it posts to the native
handler directly is dropped. The main frame never shows that server's page: the
navigation goes to the desktop's default handler and the page stays."""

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

    app.wait_line(r"navigation: a page of %s/nav\.html goes to the desktop's default handler" % base, 20,
                  after_cursor=False)
    # The verdict is taken on the response, so no document of it ever ran.
    check(not any(r.startswith("/report?") for r in requests), "the main frame showed the other origin: %s" % requests)
    if frame.get("posted") is True:
        s.poll(lambda: app.has_line("dropped a message from outside"), 10, "the forged message to be dropped")
