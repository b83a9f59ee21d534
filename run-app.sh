#!/usr/bin/env bash
# Sets up (Debian packages), builds and starts Calvento on the default bundle.
# Only the program and its web process extension are built (tests and
# benchmarks come with ./run-tests.sh); JOBS= sets the parallel compile jobs.
# Extra arguments go to `calvento run`, e.g. ./run-app.sh path/to/bundle
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/install-deps.sh"
"$top/tools/build.sh" "$top/build" calvento calvento-webprocess
exec "$top/build/ports/gtk/calvento" run "$@"
