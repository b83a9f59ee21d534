"""The shell installed with `cmake --install` into a temporary prefix runs
from there: it finds its web process extension beside itself (a fetch() of
a localUrl takes the direct road) and shows the demo bundle installed with
it when it is given no bundle."""

import os
import subprocess

from driver import check

TIME_LIMIT = 150

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Installed Probe</title></head><body>
<script>
(async function () {
  try {
    await window.bridge.call("Filesystem", "writeFile",
      { path: "probe.txt", directory: "DOCUMENTS", data: "from the container", encoding: "utf8" });
    const found = await window.bridge.call("Filesystem", "getUri", { path: "probe.txt", directory: "DOCUMENTS" });
    const response = await fetch(window.bridge.localUrl(found.uri));
    const text = await response.text();
    // The direct road answers with a Response of its own kind.
    const direct = Object.getPrototypeOf(response) !== Response.prototype;
    console.log("INSTALLED-PROBE " + JSON.stringify({ text: text, direct: direct }));
  } catch (e) {
    console.log("INSTALLED-PROBE-ERROR " + e);
  }
})();
</script></body></html>
"""

PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleDisplayName</key><string>Installed Probe</string>
<key>CFBundleIdentifier</key><string>app.calvento.installed-probe</string>
</dict></plist>
"""


def run(s):
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(s.calvento))))
    prefix = os.path.join(s.work, "prefix")
    p = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True, timeout=120)
    check(p.returncode == 0, "cmake --install failed: %s %s" % (p.stdout, p.stderr))
    program = os.path.join(prefix, "bin", "calvento")
    extension = os.path.join(prefix, "lib", "calvento", "webprocess-extensions")
    for path in [program, os.path.join(prefix, "bin", "calvento-agent"), os.path.join(extension, "libcalvento-webprocess.so"),
                 os.path.join(prefix, "share", "calvento", "typings", "calvento-bridge.d.ts"),
                 os.path.join(prefix, "share", "calvento", "bundle", "Info.plist")]:
        check(os.path.exists(path), "not installed: %s" % path)

    bundle = os.path.join(s.work, "probe-bundle")
    os.makedirs(os.path.join(bundle, "public"))
    with open(os.path.join(bundle, "Info.plist"), "w") as f:
        f.write(PLIST)
    with open(os.path.join(bundle, "public", "index.html"), "w") as f:
        f.write(PAGE)
    app = s.start("run", bundle, "--container", os.path.join(s.work, "container"), binary=program, name="probe")
    app.wait_line(r"web view: web process extension from " + extension + "$", 30)
    m = app.wait_line(r"INSTALLED-PROBE(-ERROR)? (.*)$", 60)
    check(m.group(1) is None, "the page failed: %s" % m.group(2))
    check(m.group(2) == '{"text":"from the container","direct":true}', "the fetch went %s" % m.group(2))
    app.stop()

    demo = s.start("run", "--container", os.path.join(s.work, "demo-container"), binary=program, name="demo")
    demo.wait_line(r"web view: web process extension from " + extension + "$", 30)
    s.window("Calvento", timeout=60)
    check(not demo.has_line(r"no web process extension"), "the demo ran without the extension")
    demo.stop()
