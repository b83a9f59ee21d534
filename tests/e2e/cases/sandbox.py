"""WebKit's sandbox as users get it: a normal user's web process runs
confined (its own PID namespace and a seccomp filter, set up by bubblewrap);
only a program run as root, where the sandbox cannot start, runs it without.
The bridge works either way."""

import os

# The driver runs as the main module; its Failure is what it reports.
from __main__ import check  # noqa: E402

TITLE = "Calvento E2E"


def descendants(root):
    """PIDs whose parent chain reaches root, with their command names."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        pid = int(entry)
        names[pid] = stat[stat.index("(") + 1:stat.rindex(")")]
        parents[pid] = int(stat[stat.rindex(")") + 2:].split()[1])
    found = []
    for pid in parents:
        p = pid
        while p in parents and p != root and p > 1:
            p = parents[p]
        if p == root and pid != root:
            found.append((pid, names[pid]))
    return found


def status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return fields


def run(s):
    app = s.start("run", s.bundle, "--container", s.work + "/container")
    app.wait_line(r"E2E-READY", 60)
    web = s.poll(lambda: [pid for pid, name in descendants(app.proc.pid) if name.startswith("WebKitWebProces")], 30,
                 "the web process")
    fields = status(web[0])
    confined = len(fields.get("NSpid", [])) > 1 and fields.get("Seccomp") == ["2"]
    if os.geteuid() == 0:
        check(not confined, "the web process runs confined under root: %r" % fields)
    else:
        check(confined, "the web process of a normal user runs without the sandbox: NSpid %r, Seccomp %r"
              % (fields.get("NSpid"), fields.get("Seccomp")))
        with open("/proc/%d/environ" % app.proc.pid, "rb") as f:
            check(b"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS" not in f.read(),
                  "the program was started with the sandbox switched off")
    # The page still talks to the shell through the sandbox.
    app.expect_checks(["a call answers", "a file written and read back"])
