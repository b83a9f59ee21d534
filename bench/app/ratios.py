#!/usr/bin/env python3
"""Runs a benchmark program that prints its own ratios ("<what>  1.23x ...", with decimals)
several times and prints each ratio's minimum, median and maximum over the
runs, with the machine's load before and after.

Usage: bench/app/ratios.py --runs 5 -- PROGRAM [ARGS...]
"""

import argparse
import re
import statistics
import subprocess
import sys

RATIO = re.compile(r"^\s*(\S.*?)\s+(\d+\.\d+)x\b")


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    if not program:
        sys.exit("ratios.py: no program")
    print("load before: %s" % loadavg(), flush=True)
    ratios = {}
    for i in range(args.runs):
        out = subprocess.run(program, capture_output=True, text=True)
        if out.returncode != 0:
            sys.stdout.write(out.stdout + out.stderr)
            sys.exit("ratios.py: %s failed (run %d)" % (program[0], i + 1))
        for line in out.stdout.splitlines():
            m = RATIO.match(line)
            if m:
                ratios.setdefault(m.group(1), []).append(float(m.group(2)))
    if not ratios:
        sys.exit("ratios.py: %s printed no ratio" % program[0])
    print("%-48s %s" % ("ratio (%d runs)" % args.runs, "median (min-max)"))
    for name, xs in ratios.items():
        print("%-48s %.2fx (%.2f-%.2fx)" % (name, statistics.median(xs), min(xs), max(xs)))
    print("load after: %s" % loadavg())


if __name__ == "__main__":
    main()
