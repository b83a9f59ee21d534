"""Memory of a WebKit program's processes, for the e2e cases and the
application benchmark: the UI process and its WebKit web and network
processes (found among its descendants by program name), their RSS and PSS
from /proc/PID/smaps_rollup, sampled every 50 ms on a thread of its own."""

import os
import threading
import time


def children_by_parent():
    tree = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        tree.setdefault(ppid, []).append(int(name))
    return tree


def webkit_processes(ui):
    """{"web": [pids], "network": [pids]} among the UI process's descendants,
    told apart by the program name in their command line."""
    tree = children_by_parent()
    found = {"web": [], "network": []}
    todo = list(tree.get(ui, []))
    while todo:
        pid = todo.pop()
        todo.extend(tree.get(pid, []))
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                program = os.path.basename(f.read().split(b"\0")[0]).decode(errors="replace")
        except OSError:
            continue
        if program == "WebKitWebProcess":
            found["web"].append(pid)
        elif program == "WebKitNetworkProcess":
            found["network"].append(pid)
    return found


def rollup(pid):
    """(Rss, Pss) in bytes, or None once the process is gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            text = f.read()
    except OSError:
        return None
    values = {}
    for line in text.splitlines():
        key, _, rest = line.partition(":")
        if key in ("Rss", "Pss"):
            values[key] = int(rest.split()[0]) * 1024
    return values.get("Rss", 0), values.get("Pss", 0)


class Sampler(threading.Thread):
    """Samples the three processes every 50 ms: (time, {kind: (rss, pss)})."""

    def __init__(self, ui):
        super().__init__(daemon=True)
        self.ui = ui
        self.samples = []
        self.stopping = threading.Event()
        self.counts = {}
        self.web_lost = False  # a web process was seen, then none was left
        # Set while timed work runs that memory is not asked of: reading
        # smaps_rollup walks a process's page tables under its memory lock.
        self.paused = threading.Event()

    def run(self):
        pids = {"web": [], "network": []}
        n = 0
        while not self.stopping.is_set():
            if self.paused.is_set():
                self.stopping.wait(0.05)
                continue
            if n % 10 == 0 or not pids["web"] or not pids["network"]:
                pids = webkit_processes(self.ui)
                for k, v in pids.items():
                    self.counts[k] = max(self.counts.get(k, 0), len(v))
                if self.counts.get("web") and not pids["web"]:
                    self.web_lost = True
            n += 1
            t = time.time()
            sample = {}
            ui = rollup(self.ui)
            if ui:
                sample["ui"] = ui
            for kind in ("web", "network"):
                got = [r for r in (rollup(p) for p in pids[kind]) if r]
                if got:
                    sample[kind] = (sum(r[0] for r in got), sum(r[1] for r in got))
            self.samples.append((t, sample))
            self.stopping.wait(0.05)

    def at(self, when):
        """The first sample at or after `when` that holds every process."""
        for t, s in self.samples:
            if t >= when and len(s) == 3:
                return s
        return None

    def growth(self, kind, start, end):
        """Peak between start and end minus the last sample before start (RSS)."""
        before = [s[kind][0] for t, s in self.samples if t <= start and kind in s]
        during = [s[kind][0] for t, s in self.samples if start <= t <= end and kind in s]
        if not before or not during:
            return None
        return max(during) - before[-1]


def sampled_check(app, name, timeout):
    """Runs the page's check `name` (an e2e App's expect_checks) while the
    processes are sampled: (the sampler, the check's detail)."""
    sampler = Sampler(app.proc.pid)
    sampler.start()
    try:
        results = app.expect_checks([name], timeout=timeout)
    finally:
        sampler.stopping.set()
        sampler.join()
    return sampler, next(r for r in results if r["name"] == name)["detail"]
