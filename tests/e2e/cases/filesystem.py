"""The Filesystem service in the real program (page side:
public/cases/filesystem.js): what the web layer wrote is on disk in the
container's Documents, and nothing escaped it."""

import os

CHECKS = ["write and read back", "list and stat", "read in chunks", "coded rejections"]


def run(s):
    container = s.work + "/container"
    app = s.start("run", s.bundle, "--container", container)
    app.expect_checks(CHECKS)
    path = os.path.join(container, "Documents", "e2e", "hello.txt")
    with open(path, "rb") as f:
        data = f.read()
    if data != "h\u00e9llo from the web layer\nmore".encode("utf-8"):
        raise AssertionError("file on disk: %r" % data)
    if os.path.exists(os.path.join(container, "escape.txt")):
        raise AssertionError("a write escaped Documents")
