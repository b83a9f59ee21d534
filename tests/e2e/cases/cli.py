"""The calvento program's command line: help (the notification agent's too),
version, and a clear error with a non-zero exit for each unusable bundle, each
URL that is not one (control characters included) and for a missing display."""

import os
import re

from driver import check


def run(s):
    code, out, err = s.run_cli("--help")
    check(code == 0 and "calvento run [BUNDLE]" in out and "calvento open URL" in out, "--help: %d %r" % (code, out))
    check(re.search(r"^agent +the notification agent, ", out, re.M), "--help says nothing of agent: %r" % out)
    # The agent's own help, as `calvento agent` and as its program.
    agent = os.path.join(os.path.dirname(s.calvento), "calvento-agent")
    for args, binary in [(["agent", "--help"], None), (["agent", "-h"], None), (["--help"], agent)]:
        code, out, err = s.run_cli(*args, binary=binary)
        check(code == 0 and out.startswith("usage: calvento agent [--status]") and "--status  prints" in out
              and not err, "%s %s: exit %d, stdout %r, stderr %r" % (binary or "calvento", args, code, out, err))
    code, out, err = s.run_cli("agent", "--frobnicate")
    check(code == 2 and 'unknown argument "--frobnicate"' in err and "usage: calvento agent" in err,
          "agent --frobnicate: exit %d, stderr %r" % (code, err))
    code, out, err = s.run_cli("--version")
    check(code == 0 and out.startswith("calvento "), "--version: %d %r" % (code, out))

    bare = os.path.join(s.work, "bare")
    no_index = os.path.join(s.work, "no-index")
    os.makedirs(bare)
    os.makedirs(os.path.join(no_index, "public"))
    with open(os.path.join(s.bundle, "Info.plist")) as src, open(os.path.join(no_index, "Info.plist"), "w") as dst:
        dst.write(src.read())
    cases = [
        (["run", os.path.join(s.work, "missing")], 1, "no application bundle at"),
        (["run", bare], 1, "has no Info.plist"),
        (["run", no_index], 1, "has no web layer (public/index.html)"),
        (["open", "not a url", s.bundle], 2, "not an absolute URL"),
        (["open", b"calvento-e2e://x/\xff\xfe", s.bundle], 2, "the URL is not valid UTF-8 text"),
        (["open", "calvento-e2e://x/\x01y", s.bundle], 2, "the URL holds control characters"),
        (["open", "calvento-e2e://x/a\tb", s.bundle], 2, "the URL holds control characters"),
        (["open", "calvento-e2e://x/\x1b[31m", s.bundle], 2, "the URL holds control characters"),
        (["open", b"calvento-e2e://x/\xc2\x85", s.bundle], 2, "the URL holds control characters"),
        (["open", "calvento-e2e://x/\x7f", s.bundle], 2, "the URL holds control characters"),
        (["run", s.bundle, "--url", "calvento-e2e://x/\ny"], 2, "the URL holds control characters"),
        (["dev", s.bundle, "--url", "http://localhost%00.evil.com:5173/"], 2, "not a loopback URL"),
        (["run", s.bundle, "--url", b"calvento-e2e://x/\xc3"], 2, "the URL is not valid UTF-8 text"),
        (["open"], 2, "open needs a URL"),
        (["frobnicate"], 2, "unknown command"),
        (["run", "--bogus"], 2, "unknown option"),
    ]
    for args, want, text in cases:
        code, out, err = s.run_cli(*args)
        check(code == want and text in err, "%s: exit %d, stderr %r" % (args, code, err))

    headless = {k: v for k, v in s.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    code, out, err = s.run_cli("run", s.bundle, env=headless)
    check(code == 1 and "no display: run it in a desktop session or under xvfb-run" in err,
          "without a display: exit %d, stderr %r" % (code, err))
