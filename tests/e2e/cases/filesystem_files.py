"""Files that are not what they seem, in the real program (page side:
public/cases/filesystem_files.js): a FIFO and /dev/zero are refused at once
and the service goes on answering, /proc reads to its end, a final "." names
a directory, a directory option of another type counts as absent, and
closing the window ends the program. Then a write killed with SIGKILL half
way leaves the old content or the new one, never a mix."""

import os
import signal
import time

from __main__ import check  # noqa: E402  (the driver runs as the main module)

CHECKS = ["fifos and devices are refused", "the service still answers", "proc reads to the end",
          "a final dot names the directory", "a directory option of another type is absent"]
OLD = b"old content\n" * 1000


def close_window(s, app):
    app.wait_line(r"^e2e-scene sceneDidBecomeActive covered=0$", 30, after_cursor=False)
    s.close_window(app)


def open_elsewhere(pid, documents, target):
    """True while the program holds a file open in Documents other than the target."""
    fd_dir = "/proc/%d/fd" % pid
    try:
        names = os.listdir(fd_dir)
    except OSError:
        return False
    for name in names:
        try:
            link = os.readlink(os.path.join(fd_dir, name))
        except OSError:
            continue
        if link.startswith(documents + "/") and link != target:
            return True
    return False


def run(s):
    fifo = os.path.join(s.work, "pipe")
    os.mkfifo(fifo)
    container = os.path.join(s.work, "container")
    app = s.start("run", s.bundle, "--container", container, env={"CALVENTO_E2E_PARAM": fifo})
    app.expect_checks(CHECKS)
    close_window(s, app)

    # A large write, killed as soon as it has begun: before that the target
    # was truncated first and written in place.
    documents = os.path.join(container, "Documents")
    target = os.path.join(documents, "big.bin")
    os.makedirs(documents, exist_ok=True)
    for attempt in range(3):
        with open(target, "wb") as f:
            f.write(OLD)
        app = s.start("run", s.bundle, "--container", container, env={"CALVENTO_E2E_PARAM": "write-big-%d" % (attempt + 1)},
                      name="write%d" % attempt)
        app.wait_line(r"E2E-STEP writing", 60)
        pid = app.proc.pid
        deadline = time.time() + 30
        while time.time() < deadline:
            if os.path.getsize(target) != len(OLD) or open_elsewhere(pid, documents, target):
                break
            time.sleep(0.001)
        os.killpg(pid, signal.SIGKILL)
        app.proc.wait(10)
        with open(target, "rb") as f:
            data = f.read()
        new = bytes([attempt + 1]) * (48 << 20)
        check(data == OLD or data == new, "attempt %d: %d bytes after the kill, neither the old content nor the new"
              % (attempt, len(data)))
        print("attempt %d: %s after the kill" % (attempt, "the old content" if data == OLD else "the new content"))
        left = sorted(set(os.listdir(documents)) - {"after.txt"})
        check(left == ["big.bin"], "attempt %d: left in Documents: %r" % (attempt, left))
