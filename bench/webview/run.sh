#!/usr/bin/env bash
# Runs the web-view benchmark on a virtual display of its own.
# Usage: bench/webview/run.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$build/bench/webview/calvento_bench_webview"
