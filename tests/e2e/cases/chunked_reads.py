"""readFileInChunks in the real program, on both of its roads (page side:
public/cases/chunked_reads.js): with the web process module, which reads
and encodes each chunk in the page's own process from a descriptor the UI
process opened, and with the module switched off (an empty
CALVENTO_WEBPROCESS_EXTENSIONS folder), where the UI process sends every
chunk. On each: chunks in file order with the exact bytes of a 20 MiB random
file, ranges and edges, a file replaced mid-read, a reload mid-read (no
chunk reaches the new page, the file is closed in both processes) and the
web process killed mid-read (the file is closed, the new page is served)."""

import hashlib
import os
import re
import signal

from driver import check
from memory import webkit_processes

MiB = 1 << 20
TIME_LIMIT = 240


def open_files(pid):
    out = []
    fd_dir = "/proc/%d/fd" % pid
    try:
        names = os.listdir(fd_dir)
    except OSError:
        return out
    for fd in names:
        try:
            out.append(os.readlink(os.path.join(fd_dir, fd)))
        except OSError:
            pass
    return out


def holds(pids, name):
    return any(p.endswith("/" + name) for pid in pids for p in open_files(pid))


def prepare(container):
    documents = os.path.join(container, "Documents")
    tmp = os.path.join(container, "tmp")
    os.makedirs(os.path.join(documents, "edge"), exist_ok=True)
    os.makedirs(tmp, exist_ok=True)
    data = os.urandom(20 * MiB)
    for name in ("random.bin", "replaced.bin"):
        with open(os.path.join(documents, name), "wb") as f:
            f.write(data)
    with open(os.path.join(documents, "edge", "ten.bin"), "wb") as f:
        f.write(bytes(range(10)))
    open(os.path.join(documents, "edge", "empty.bin"), "wb").close()
    with open(os.path.join(documents, "edge", "text.txt"), "w") as f:
        f.write("hello world")
    # Sparse: they read as zeros at memory speed and cost no disk.
    for name in ("big.bin", "big2.bin"):
        with open(os.path.join(tmp, name), "wb") as f:
            f.truncate(1 << 30)
    return hashlib.sha256(data).hexdigest()


class Replacing(dict):
    """The server's pages: asking for /replace renames another file over
    replaced.bin before the answer, while the page waits for it."""

    def __init__(self):
        super().__init__()
        self.documents = None
        self.replaced = 0

    def get(self, key, default=None):
        if key == "/replace" and self.documents:
            other = os.path.join(self.documents, "other.tmp")
            with open(other, "w") as f:
                f.write("other")
            os.replace(other, os.path.join(self.documents, "replaced.bin"))
            self.replaced += 1
        return super().get(key, default)


def run_road(s, road, base, pages):
    container = os.path.join(s.work, "container-" + road)
    digest = prepare(container)
    pages.documents = os.path.join(container, "Documents")
    env = {"CALVENTO_E2E_PARAM": digest + " " + base, "CALVENTO_LOG": "debug"}
    if road == "ui":
        empty = os.path.join(s.work, "no-extensions")
        os.makedirs(empty, exist_ok=True)
        env["CALVENTO_WEBPROCESS_EXTENSIONS"] = empty
    app = s.start("run", s.bundle, "--container", container, env=env, name="app-" + road)
    ui = app.proc.pid

    # The reload in the middle of the read of big.bin.
    app.wait_line(r'"name":"no chunk of the reloaded page.s read crossed"', 90)
    s.poll(lambda: not holds([ui] + webkit_processes(ui)["web"], "big.bin"), 20,
           "both processes to close the reloaded page's file (%s road)" % road)

    # The web process killed in the middle of the read of big2.bin.
    app.wait_line(r"E2E-PHASE kill", 60)
    web = webkit_processes(ui)["web"]
    check(web, "no web process")
    check(holds([ui] + web, "big2.bin"), "nobody holds the file being read (%s road)" % road)
    for pid in web:
        os.kill(pid, signal.SIGKILL)
    app.wait_line(r"web view: the web process crashed; loading app://localhost/\S* again", 20)
    s.poll(lambda: not holds([ui], "big2.bin"), 20, "the UI process to close the file of the killed page's read")
    app.expect_checks(["chunks arrive in file order, bytes exact",
                       "a page that replaces the engine's Base64 still gets its bytes", "ranges, sizes and edges",
                       "a large readFile, whole, in parts and beyond the limit",
                       "a file replaced mid-read is read as it was", "a read is in progress before the reload",
                       "no chunk of the reloaded page's read crossed",
                       "a read is in progress before the web process is killed",
                       "calls are answered after the web process was killed mid-read"], 90)

    # Which road the chunks took: large chunk answers sent by the UI process,
    # or reads the module took.
    lines = app.output.snapshot()
    sent = [l for l in lines if re.search(r"answered Filesystem\.readFileInChunks #\S+ after .*, \d{7,} B, more to come", l)]
    taken = [l for l in lines if "are read in the web process" in l]
    whole = [l for l in lines if re.search(r"answered Filesystem\.readFile #\S+ after .*, \d{7,} B$", l)]
    in_page = [l for l in lines if re.search(r"answered Filesystem\.readFile #\S+ after .*, in the page's process$", l)]
    if road == "module":
        check(not sent, "the UI process sent %d large chunks: %s" % (len(sent), sent[:2]))
        check(not whole, "the UI process sent %d large readFile answers: %s" % (len(whole), whole[:2]))
        check(len(in_page) == 3, "%d readFile calls were answered in the web process, not 3" % len(in_page))
        check(len(taken) >= 5, "the module took %d reads" % len(taken))
    else:
        check(sent, "no chunk was sent by the UI process")
        check(len(whole) == 3 and not in_page, "the UI process sent %d large readFile answers, not 3" % len(whole))
        check(not taken, "reads went to a module that is not there: %s" % taken[:2])
        check(app.has_line(r"web view: the web process does not read chunks itself"), "no line about the missing module")
    app.stop()


def run(s):
    pages = Replacing()
    base, _ = s.serve(pages)
    for road in ("module", "ui"):
        before = pages.replaced
        run_road(s, road, base, pages)
        check(pages.replaced == before + 1, "the file was not replaced mid-read (%s road)" % road)
