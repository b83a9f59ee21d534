#!/usr/bin/env python3
"""Benchmarks of the real application against a bare WebKitGTK program in the
same run: the calvento program on bench/app/bundle and calvento_bench_raw on
the same page, each started once per round on a desktop of its own (the e2e
driver's: Xvfb, openbox, a session bus), in alternating order.

Each program start measures the time to its first answer, the idle memory
of its three processes (UI, web, network), no-op calls in sequence and in
flight, a 1 KB readFile in sequence and writeFile of 1, 16 and 64 MiB (the
bare program takes the Base64 text posted beside its message, decodes it in
place with the shell's decoder, writes, fsyncs and renames), a 1 GiB read in 1 MiB chunks (memory sampled every 50 ms from
/proc/PID/smaps_rollup) and, in the shell, a 64 MB fetch of a localUrl cold
and warm; read(2) of the same file is the fetch's baseline. A ratio is
computed per round (shell / bare program of the same round) and printed with
its minimum, median and maximum. The chunked read is also set against
read(2) + Base64 of the same file in one process (calvento_bench_read_base64,
the shell's own Base64), measured in the same round. A whole 16 MiB readFile
in the shell is set against the same reads by the UI process's road (the
shell started once more per round without its web process module).

Usage: bench/app/appbench.py --build BUILD [--rounds 5] [--only "in flight,sequence"]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import shutil
from types import SimpleNamespace

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import driver  # noqa: E402  (the e2e desktop: Xvfb, openbox, session bus)
from memory import Sampler  # noqa: E402  (memory of the UI, web and network processes)

PARTS = ("fetch", "sequence", "in flight", "chunks", "files", "reads")
MiB = 1 << 20
BIG = 1 << 30          # the chunked read
FETCH = 64 << 20       # the localUrl fetch
CHUNK = MiB            # the chunk size asked for; memory growth is given in these


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def write_file(path, size, sync):
    block = os.urandom(MiB)
    with open(path, "wb") as f:
        for _ in range(size // MiB):
            f.write(block)
        f.flush()
        if sync:
            os.fsync(f.fileno())


def drop_cache(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


# One program start -------------------------------------------------------

def mem_available():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


class Lost(Exception):
    pass


def warm_up(session, argv, log_name):
    """A start that is not counted, to the first answer: both programs then
    find their libraries and the desktop as warm as each other."""
    app = session.start(*argv[1:], binary=argv[0], name=log_name, env={"GTK_A11Y": "none"})
    try:
        app.wait_line(r"BENCH \{\"mark\":\"first answer\"", timeout=120, after_cursor=False)
    finally:
        app.stop()


def run_program(session, which, argv, fetch_file, log_name, env=None):
    drop_cache(fetch_file)
    t0 = time.time()
    # Both programs without the accessibility bus, which GTK would start (and leave behind) otherwise.
    app = session.start(*argv[1:], binary=argv[0], name=log_name, env=dict({"GTK_A11Y": "none"}, **(env or {})))
    sampler = Sampler(app.proc.pid)
    sampler.start()
    try:
        deadline = time.monotonic() + 600
        while True:
            try:
                m = app.wait_line(r"BENCH-DONE|BENCH-FAILED.*|BENCH \{\"mark\":\"calls (start|end)\"", timeout=1)
                if m.group(0).startswith("BENCH {"):
                    # No memory samples while calls are timed (see Sampler.paused).
                    if m.group(1) == "start":
                        sampler.paused.set()
                    else:
                        sampler.paused.clear()
                    continue
                break
            except driver.Failure:
                if sampler.web_lost or app.proc.poll() is not None:
                    raise Lost("%s: the %s went away before the page finished (out of memory? see dmesg; %d MiB "
                               "available now)" % (which, "web process" if sampler.web_lost else "program",
                                                   mem_available() // MiB))
                if time.monotonic() > deadline:
                    raise
        if m.group(0) != "BENCH-DONE":
            raise driver.Failure("%s: %s" % (which, m.group(0)))
    finally:
        sampler.stopping.set()
        sampler.join()
        app.stop()
    marks, figures = {}, {}
    for line in app.output.snapshot():
        i = line.find("BENCH {")
        if i < 0:
            continue
        o = json.loads(line[i + 6:])
        if "mark" in o:
            marks[o["mark"]] = o["at"] / 1000.0
        else:
            figures[(o["name"], o.get("kind"))] = o
    r = {"first answer": marks["first answer"] - t0, "processes": dict(sampler.counts)}
    idle = sampler.at(marks["idle"])
    if not idle:
        raise driver.Failure("%s: no memory sample of all three processes when idle" % which)
    for kind in ("ui", "web", "network"):
        r["idle rss " + kind] = idle[kind][0] / MiB
        r["idle pss " + kind] = idle[kind][1] / MiB
    r["idle rss total"] = sum(r["idle rss " + k] for k in ("ui", "web", "network"))
    r["idle pss total"] = sum(r["idle pss " + k] for k in ("ui", "web", "network"))
    for name in ("chunks", "chunks unpaced"):
        if (name, None) not in figures:
            continue
        chunks = figures[(name, None)]
        if "error" in chunks:
            raise driver.Failure("%s: chunked read failed: %s" % (which, chunks["error"]))
        expected = (BIG + 2) // 3 * 4
        if chunks["chars"] != expected:
            raise driver.Failure("%s: chunked read delivered %d Base64 characters, not %d" % (which, chunks["chars"],
                                                                                             expected))
        r[name + " MB/s"] = BIG / chunks["seconds"] / 1e6
        for kind in ("ui", "web"):
            g = sampler.growth(kind, marks[name + " start"], marks[name + " tail"])
            r[name + " growth " + kind] = None if g is None else g / CHUNK
    for (name, kind), o in figures.items():
        if name.startswith("fetch"):
            r[name] = FETCH / o["value"] / 1e9
        elif name.startswith("readFile") or name.startswith("writeFile"):
            r[name] = o["value"]
        elif name == "sequence" or name.startswith("in flight"):
            r[name + " " + kind] = o["value"] if name == "sequence" else o["value"] / 1000
    return r


def base64_read_seconds(program, path):
    """read(2) + Base64 of the whole file in chunks of the read's effective
    size (1 MiB asked for reads 1048578 bytes at a time), in one process;
    the median of three."""
    chunk = CHUNK - CHUNK % 3 + 3
    out = subprocess.run([program, path, str(chunk), "3"], capture_output=True, text=True, check=True)
    size, chars, seconds = out.stdout.split()
    if int(size) != BIG or int(chars) != (BIG + 2) // 3 * 4:
        raise driver.Failure("read(2) + Base64 read %s bytes into %s characters" % (size, chars))
    return float(seconds)


def read_seconds(raw, path, cold):
    out = subprocess.run([raw, "read", path, "cold" if cold else "warm"], capture_output=True, text=True, check=True)
    size, seconds = out.stdout.split()
    if int(size) != FETCH:
        raise driver.Failure("read(2) got %s bytes" % size)
    return float(seconds)


# The table ---------------------------------------------------------------

def number(x):
    return "%.0f" % x if abs(x) >= 100 else "%.1f" % x if abs(x) >= 10 else "%.3g" % x


def spread(xs):
    xs = [x for x in xs if x is not None]
    if not xs:
        return "-"
    return "%s (%s-%s)" % (number(statistics.median(xs)), number(min(xs)), number(max(xs)))


def ratio_spread(pairs):
    rs = sorted(a / b for a, b in pairs if a is not None and b)
    if not rs:
        return "-"
    return "%.2fx (%.2f-%.2fx)" % (statistics.median(rs), rs[0], rs[-1])


def print_table(rounds):
    c = [r["calvento"] for r in rounds]
    w = [r["raw"] for r in rounds]
    rows = [
        # measure, unit, shell key, baseline (list of values), goal
        ("cold start to first answer", "s", "first answer", [x["first answer"] for x in w], "<= 1.1x"),
    ]
    for kind, label in (("ui", "UI"), ("web", "web"), ("network", "network"), ("total", "all three")):
        rows.append(("idle memory %s (RSS)" % label, "MiB", "idle rss " + kind, [x["idle rss " + kind] for x in w],
                     "<= 1.1x"))
    for kind, label in (("ui", "UI"), ("web", "web"), ("network", "network"), ("total", "all three")):
        rows.append(("idle memory %s (PSS)" % label, "MiB", "idle pss " + kind, [x["idle pss " + kind] for x in w],
                     "<= 1.1x"))
    rows += [
        ("no-op call in sequence vs per-message raw", "ms", "sequence bridge", [x.get("sequence per message") for x in w],
         "<= 1.3x"),
        ("1,000 in flight vs batched raw", "k/s", "in flight 1000 bridge", [x.get("in flight 1000 batched") for x in w],
         ">= 0.9x"),
        ("1,000 in flight vs per-message raw", "k/s", "in flight 1000 bridge",
         [x.get("in flight 1000 per message") for x in w], ""),
        ("10,000 in flight vs batched raw", "k/s", "in flight 10000 bridge", [x.get("in flight 10000 batched") for x in w],
         ">= 0.9x"),
        ("10,000 in flight vs per-message raw", "k/s", "in flight 10000 bridge",
         [x.get("in flight 10000 per message") for x in w], ""),
        ("%d MiB in 1 MiB chunks vs raw, 3 in flight" % (BIG // MiB), "MB/s", "chunks MB/s", [x.get("chunks MB/s") for x in w],
         ">= 0.8x"),
        ("%d MiB in 1 MiB chunks vs raw, unbounded" % (BIG // MiB), "MB/s", "chunks MB/s",
         [x.get("chunks unpaced MB/s") for x in w], ""),
        ("%d MiB in 1 MiB chunks vs read(2)+Base64" % (BIG // MiB), "MB/s", "chunks MB/s",
         [r.get("read base64 MB/s") for r in rounds], ">= 0.5x"),
        ("1 KB readFile vs a raw answer of the file", "ms", "readFile 1 KB", [x.get("readFile 1 KB") for x in w], "<= 1.1x"),
        ("readFile 16 MiB vs the UI process's road", "s", "readFile 16 MiB",
         [r["ui road"].get("readFile 16 MiB") if "ui road" in r else None for r in rounds], "< 1x"),
        ("writeFile 1 MiB vs raw decode+write+fsync+rename", "s", "writeFile 1 MiB", [x.get("writeFile 1 MiB") for x in w], ""),
        ("writeFile 16 MiB vs raw decode+write+fsync+rename", "s", "writeFile 16 MiB", [x.get("writeFile 16 MiB") for x in w],
         "<= 1.05x"),
        ("writeFile 64 MiB vs raw decode+write+fsync+rename", "s", "writeFile 64 MiB", [x.get("writeFile 64 MiB") for x in w], ""),
        ("64 MB localUrl fetch cold vs cold read(2)", "GB/s", "fetch cold", [r.get("read cold") for r in rounds],
         ">= 0.8x"),
        ("64 MB localUrl fetch warm vs warm read(2)", "GB/s", "fetch warm", [r.get("read warm") for r in rounds],
         ">= 1 GB/s"),
    ]
    print("\n%-44s %-5s %-26s %-26s %-22s %s" % ("measure", "unit", "calvento median (min-max)",
                                                 "baseline median (min-max)", "ratio median (min-max)", "goal"))
    for name, unit, key, base, goal in rows:
        mine = [x.get(key) for x in c]
        if all(v is None for v in mine):
            continue
        print("%-44s %-5s %-26s %-26s %-22s %s" % (name, unit, spread(mine), spread(base), ratio_spread(zip(mine, base)),
                                                   goal))
    # Linear writes: the time of 64 MiB over the time of 1 MiB (64 when linear), per round.
    scale = [(x.get("writeFile 64 MiB"), x.get("writeFile 1 MiB")) for x in c]
    raw_scale = [(x.get("writeFile 64 MiB"), x.get("writeFile 1 MiB")) for x in w]
    if any(a is not None for a, _ in scale):
        print("%-44s %-5s %-26s %-26s %-22s %s" % ("writeFile 64 MiB / 1 MiB (64 when linear)", "x",
                                                   ratio_spread(scale).replace("x", ""), ratio_spread(raw_scale).replace("x", ""),
                                                   "", "linear"))
    growth = [(kind, label) for kind, label in (("web", "web process"), ("ui", "UI process"))
              if any(x.get("chunks growth " + kind) is not None for x in c + w)]
    if growth:
        print("\n%-44s %-5s %-26s %-26s %s" % ("memory growth during the %d MiB read" % (BIG // MiB), "unit",
                                               "calvento median (min-max)", "bare WebKit median (min-max)", "goal"))
    for kind, label in growth:
        print("%-44s %-5s %-26s %-26s %s" % ("growth of the " + label, "chunk", spread([x.get("chunks growth " + kind) for x in c]),
                                             spread([x.get("chunks growth " + kind) for x in w]),
                                             "<= 32 chunk sizes" if kind == "web" else "<= 4 chunk sizes"))
        print("%-44s %-5s %-26s %-26s %s" % ("growth of the " + label + ", raw unbounded", "chunk", "",
                                             spread([x.get("chunks unpaced growth " + kind) for x in w]), ""))
    print("\nratio: calvento / baseline of the same round (times and memory: lower is better; rates: higher is better).")
    print("processes seen (most at once): calvento %s, bare WebKit %s" % (c[0]["processes"], w[0]["processes"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs)")
    parser.add_argument("--read-mib", type=int, default=1024, help="size of the chunked read (default 1 GiB)")
    parser.add_argument("--only", help="comma-separated parts to run, of: " + ", ".join(PARTS)
                        + " (start and idle memory are always measured)")
    args = parser.parse_args()
    global BIG
    BIG = args.read_mib * MiB
    parts = [p.strip() for p in args.only.split(",")] if args.only else list(PARTS)
    for p in parts:
        if p not in PARTS:
            sys.exit("appbench: no part %r (the parts: %s)" % (p, ", ".join(PARTS)))
    calvento = os.path.join(args.build, "ports", "gtk", "calvento")
    raw = os.path.join(args.build, "bench", "app", "calvento_bench_raw")
    read_base64 = os.path.join(args.build, "bench", "app", "calvento_bench_read_base64")
    for p in (calvento, raw, read_base64):
        if not os.access(p, os.X_OK):
            sys.exit("appbench: %s is missing: build first (./tools/build.sh)" % p)

    work = tempfile.mkdtemp(prefix="calvento-appbench-")
    # Both programs load the same copy of the bench bundle, told which parts to run.
    bundle = os.path.join(work, "bundle")
    shutil.copytree(os.path.join(TOP, "bench", "app", "bundle"), bundle)
    page = os.path.join(bundle, "public", "bench.js")
    with open(page) as f:
        text = f.read()
    marker = "/*@BENCH_PARTS@*/ null"
    if marker not in text:
        sys.exit("appbench: %s has no %s" % (page, marker))
    with open(page, "w") as f:
        f.write(text.replace(marker, json.dumps(None if parts == list(PARTS) else parts)))
    container = os.path.join(work, "container")
    caches = os.path.join(container, "Library", "Caches")
    os.makedirs(caches)
    big, small = os.path.join(caches, "bench-1g.bin"), os.path.join(caches, "bench-64m.bin")
    with open(os.path.join(caches, "bench-1k.bin"), "wb") as f:
        f.write(os.urandom(1024))
    print("load before: %s (%d MiB available)" % (loadavg(), mem_available() // MiB), flush=True)
    write_file(big, BIG if "chunks" in parts else MiB, False)
    write_file(small, FETCH, True)
    if "reads" in parts:
        write_file(os.path.join(caches, "bench-16m.bin"), 16 * MiB, True)
        # The UI process's road for the same reads: the shell without its
        # web process module, on a copy of the bundle that runs them alone.
        ui_bundle = os.path.join(work, "bundle-ui-road")
        shutil.copytree(os.path.join(TOP, "bench", "app", "bundle"), ui_bundle)
        ui_page = os.path.join(ui_bundle, "public", "bench.js")
        with open(ui_page, "w") as f:
            f.write(text.replace(marker, json.dumps(["reads"])))
        no_extensions = os.path.join(work, "no-extensions")
        os.makedirs(no_extensions)

    session = driver.Session(SimpleNamespace(host=None, calvento=calvento, bundle=bundle, case="appbench", work=work))
    rounds = []
    ok = False
    try:
        programs = {
            "calvento": [calvento, "run", bundle, "--container", container],
            "raw": [raw, "page", os.path.join(bundle, "public"), big],
        }
        for which, argv in programs.items():
            warm_up(session, argv, which + "-warm-up")
        for i in range(args.rounds):
            r = {}
            if "fetch" in parts:
                cold = [read_seconds(raw, small, True) for _ in range(3)]
                warm = [read_seconds(raw, small, False)]
                r["read cold"] = FETCH / statistics.median(cold) / 1e9
                r["read warm"] = FETCH / statistics.median(warm) / 1e9
            if "chunks" in parts:
                r["read base64 MB/s"] = BIG / base64_read_seconds(read_base64, big) / 1e6
            order = ["calvento", "raw"] if i % 2 == 0 else ["raw", "calvento"]
            for which in order:
                for attempt in range(3):
                    try:
                        r[which] = run_program(session, which, programs[which], small, "%s-%d-%d" % (which, i, attempt))
                        break
                    except Lost as e:
                        # Another program on the machine can take the memory; such a run is done again.
                        print("round %d: %s; starting it again" % (i + 1, e), flush=True)
                else:
                    raise driver.Failure("%s lost its web process three times in round %d" % (which, i + 1))
            c, w = r["calvento"], r["raw"]
            line = "round %d (load %s, %d MiB available): first answer %.3f s vs %.3f s" % (
                i + 1, loadavg(), mem_available() // MiB, c["first answer"], w["first answer"])
            if "chunks" in parts:
                line += ", chunks at %.0f vs %.0f MB/s (read(2)+Base64 %.0f MB/s), web growth %.0f vs %.0f chunks" % (
                    c["chunks MB/s"], w["chunks MB/s"], r["read base64 MB/s"], c["chunks growth web"] or -1,
                    w["chunks growth web"] or -1)
            if "in flight" in parts:
                line += ", in flight %s k/s vs batched %s k/s" % (
                    " / ".join("%.1f" % c["in flight %d bridge" % n] for n in (1000, 10000)),
                    " / ".join("%.1f" % w["in flight %d batched" % n] for n in (1000, 10000)))
            if "reads" in parts:
                ui = run_program(session, "calvento", [calvento, "run", ui_bundle, "--container", container], small,
                                 "calvento-ui-road-%d" % i, {"CALVENTO_WEBPROCESS_EXTENSIONS": no_extensions})
                r["ui road"] = ui
                line += ", readFile 16 MiB %.1f ms vs %.1f ms by the UI process" % (
                    c["readFile 16 MiB"] * 1e3, ui["readFile 16 MiB"] * 1e3)
            print(line, flush=True)
            rounds.append(r)
        ok = True
    finally:
        session.close()
        if ok and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("work folder: %s" % work)
    print_table(rounds)
    print("load after: %s" % loadavg())


if __name__ == "__main__":
    main()
