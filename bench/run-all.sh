#!/usr/bin/env bash
# Every benchmark of the real application, with its ratios against the
# baselines measured in the same run (min/median/max over the rounds) and the
# machine's load. Needs Xvfb, openbox and dbus-daemon (the e2e desktop) and
# about 1.2 GB free in /tmp.
# Usage: bench/run-all.sh [build folder]    (ROUNDS=5 by default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
rounds=${ROUNDS:-5}

echo "== the application against a bare WebKitGTK program (${rounds} rounds)"
python3 "$top/bench/app/appbench.py" --build "$build" --rounds "$rounds"

echo
echo "== notifications: schedule and list against bare SQLite inserts (${rounds} runs)"
python3 "$top/bench/app/ratios.py" --runs "$rounds" -- \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$build/bench/calvento_bench_notifications"

echo
echo "== notifications in the real application: the page's schedule + getPending against bare SQLite inserts (${rounds} rounds)"
python3 "$top/bench/app/notifbench.py" --build "$build" --rounds "$rounds"

echo
echo "== the notification agent as a process: 1,000 pending across 10 applications, idle and firing (${rounds} rounds)"
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" python3 "$top/bench/agent/agentbench.py" --build "$build" --rounds "$rounds"

echo
echo "== the notification agent's start through D-Bus activation (${rounds} rounds; AGENT_BASELINE=PROGRAM compares another calvento's registration)"
python3 "$top/bench/agent/activationbench.py" --build "$build" --rounds "$rounds" ${AGENT_BASELINE:+--baseline "$AGENT_BASELINE"}
