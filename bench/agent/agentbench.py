#!/usr/bin/env python3
"""The notification agent as a process: 10 applications with 100 pending
notifications each (1,000), on a session bus with the test notification
server (tests/e2e/notification_server.py, which stamps each Notify call as it
arrives). Per round the agent starts on fresh stores and is measured

  idle     its resident set (RSS) and proportional set (PSS, smaps_rollup),
           its threads, and its wake-ups: the context switches of all its
           threads over a quiet window, per minute;
  firing   20 notifications fall due, 500 ms apart, with a 3 s pause before
           every fifth (the first after idling): how late each reaches the
           server after its due moment, and the largest RSS and PSS meanwhile.

It prints min/median/max over the rounds, for the agent and, with --baseline,
for another program measured the same way in the same run (an older build's
`calvento agent`), with the load before and after.

Run it under a session bus and a display (the older agent loads GTK):
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
    python3 bench/agent/agentbench.py --build build [--baseline /path/to/old/calvento] [--rounds 5]
"""

import argparse
import json
import re
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APPS, PER, FIRING = 10, 100, 20
SETTLE, IDLE = 4.0, 15.0
GAP_MS, PAUSE_MS = 500, 3000


class Server:
    def __init__(self):
        # The system's Python, which has GObject introspection (as the e2e driver uses).
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        self.proc = subprocess.Popen([python, os.path.join(TOP, "tests", "e2e", "notification_server.py"),
                                      "--lifetime", "100000"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.records = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        with self.cond:
            self.cond.wait_for(lambda: any(r["type"] == "ready" for r in self.records), 20)

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.records.append(json.loads(line))
                self.cond.notify_all()

    def arrivals(self):
        with self.cond:
            return {r["summary"]: r["at"] for r in self.records if r["type"] == "notify"}

    def clear(self):
        with self.cond:
            self.records = [r for r in self.records if r["type"] != "notify"]


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def pss_kb(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def switches(pid):
    """Context switches so far, per thread."""
    out = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                out[task] = sum(int(line.split()[1]) for line in f
                                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")))
        except FileNotFoundError:
            pass
    return out


def wakeups(pid, seconds):
    """The context switches of every thread over `seconds`, sampled each
    second so that a thread that ends meanwhile is counted up to its last
    sample."""
    start = switches(pid)
    last = dict(start)
    end = time.time() + seconds
    while time.time() < end:
        time.sleep(min(1.0, max(0.0, end - time.time())))
        last.update(switches(pid))
    return sum(count - start.get(task, 0) for task, count in last.items())


def round_of(argv, build, server):
    work = tempfile.mkdtemp(prefix="calvento-agentbench-")
    env = dict(os.environ)
    env.update(XDG_STATE_HOME=os.path.join(work, "state"), XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    root = os.path.join(work, "state", "calvento")
    first_ms = int((SETTLE + IDLE + 2) * 1000)
    out = subprocess.run([os.path.join(build, "bench", "calvento_bench_agent_stores"), root, str(APPS), str(PER),
                          str(FIRING), str(first_ms), str(GAP_MS), str(PAUSE_MS)],
                         capture_output=True, text=True, check=True).stdout
    due = {d["summary"]: d["due"] / 1000.0 for d in map(json.loads, out.splitlines())}
    order = sorted(due, key=due.get)
    server.clear()
    # The agent says how late each of its timers ran (CALVENTO_LOG=debug).
    env["CALVENTO_LOG"] = "debug"
    log = open(os.path.join(work, "agent.log"), "w+")
    agent = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    try:
        time.sleep(SETTLE)
        check = agent.poll()
        if check is not None:
            raise RuntimeError("the agent exited with %s" % check)
        pid = agent.pid
        result = {"idle RSS MiB": status_field(pid, "VmRSS") / 1024.0, "idle PSS MiB": pss_kb(pid) / 1024.0,
                  "threads": status_field(pid, "Threads")}
        result["idle wake-ups/min"] = wakeups(pid, IDLE) * 60.0 / IDLE
        peak_rss = peak_pss = 0
        deadline = due[order[-1]] + 5
        while time.time() < deadline and len(server.arrivals()) < FIRING:
            peak_rss = max(peak_rss, status_field(pid, "VmRSS"))
            peak_pss = max(peak_pss, pss_kb(pid))
            time.sleep(0.2)
        arrivals = server.arrivals()
        late = [(arrivals[s] - due[s]) * 1000.0 for s in order if s in arrivals]
        if len(late) != FIRING:
            raise RuntimeError("only %d of %d reached the server" % (len(late), FIRING))
        result["firing RSS MiB"] = peak_rss / 1024.0
        result["firing PSS MiB"] = peak_pss / 1024.0
        result["late ms, median"] = statistics.median(late)
        result["late ms, max"] = max(late)
        # Every fifth follows a pause: the first after idling.
        result["late ms, first after idling (max)"] = max(late[i] for i in range(0, FIRING, 5))
        log.seek(0)
        timers = [float(m.group(1)) for m in re.finditer(r"ran ([0-9.]+) ms after it", log.read())]
        if timers:
            result["timer late ms, max"] = max(timers)
        return result
    finally:
        agent.send_signal(signal.SIGTERM)
        try:
            agent.wait(10)
        except subprocess.TimeoutExpired:
            agent.kill()
            agent.wait()
        shutil.rmtree(work, ignore_errors=True)


def summary(name, rounds):
    print("-- %s (%d rounds): min / median / max" % (name, len(rounds)))
    for key in rounds[0]:
        values = [r[key] for r in rounds]
        print("  %-36s %9.2f %9.2f %9.2f" % (key, min(values), statistics.median(values), max(values)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build"))
    parser.add_argument("--baseline", help="another calvento program to measure as `PROGRAM agent`")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("ROUNDS", 5)))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    programs = [("calvento-agent", [os.path.join(build, "ports", "gtk", "calvento-agent")])]
    if args.baseline:
        programs.append(("baseline " + args.baseline, [args.baseline, "agent"]))
    print("load before: %.2f %.2f %.2f" % os.getloadavg())
    server = Server()
    results = {name: [] for name, _ in programs}
    for r in range(args.rounds):
        for name, argv in programs:
            results[name].append(round_of(argv, build, server))
    server.proc.stdin.close()
    for name, _ in programs:
        summary(name, results[name])
    if args.baseline:
        ours, theirs = results[programs[0][0]], results[programs[1][0]]
        print("-- calvento-agent / baseline, per round: min / median / max")
        for key in ("idle RSS MiB", "idle PSS MiB", "threads", "firing RSS MiB"):
            ratios = [a[key] / b[key] for a, b in zip(ours, theirs) if b[key]]
            print("  %-36s %9.3f %9.3f %9.3f" % (key, min(ratios), statistics.median(ratios), max(ratios)))
    print("load after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
