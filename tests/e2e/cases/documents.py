"""A document that goes away takes its calls with it (page side:
public/cases/documents.js): location.reload() in the middle of a
readFileInChunks, then 300 App.getInfo calls of the new page, none of which
may receive a chunk of the old read; the old read stops and closes its file."""

import os

from __main__ import check  # noqa: E402  (the driver runs as the main module)

CHECKS = ["read in progress", "no answer of the old page crossed"]
BIG = 1 << 30


def open_files(pid):
    out = []
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            out.append(os.readlink(os.path.join(fd_dir, fd)))
        except OSError:
            pass
    return out


def run(s):
    container = os.path.join(s.work, "container")
    tmp = os.path.join(container, "tmp")
    os.makedirs(tmp, exist_ok=True)
    big = os.path.join(tmp, "big.bin")
    # Sparse: it reads as zeros at memory speed and costs no disk.
    with open(big, "wb") as f:
        f.truncate(BIG)
    app = s.start("run", s.bundle, "--container", container)
    app.expect_checks(CHECKS)
    pid = app.proc.pid
    s.poll(lambda: not any(p.endswith("/big.bin") for p in open_files(pid)), 20,
           "the old page's read to close its file")
