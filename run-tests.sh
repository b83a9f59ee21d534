#!/usr/bin/env bash
# Sets up (Debian packages), builds and runs every test. Tests that need a
# display or a session bus get them from Xvfb and dbus-run-session here.
# CALVENTO_SANITIZE=address|thread runs the unit tests under sanitizers in
# build-<sanitizer>; CALVENTO_TEST_LABEL=e2e runs the end-to-end tests there
# instead, their waits stretched for the slower thread sanitizer.
# A test that fails is run once more before it counts as failed: the
# end-to-end tests drive a real desktop, which now and then drops a key or
# a frame under load; a fault that is really there fails both runs.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/install-deps.sh"
if [ -n "${CALVENTO_SANITIZE:-}" ]; then
  dir="$top/build-$CALVENTO_SANITIZE"
  label=${CALVENTO_TEST_LABEL:-unit}
  if [ "$label" = e2e ]; then
    # The end-to-end tests need only the programs they start.
    "$top/tools/build.sh" "$dir" calvento-e2e-programs
  else
    "$top/tools/build.sh" "$dir"
  fi
  . "$top/tools/sanitizer-env.sh"
  skip=()
  if [ "$CALVENTO_SANITIZE" = thread ]; then
    export CALVENTO_E2E_TIME_SCALE=${CALVENTO_E2E_TIME_SCALE:-4}
    # After the case's 48 MiB message the UI process's JavaScriptCore heap
    # collects, and its collector waits for ever for a thread to stop: it
    # stops threads with a signal, which the thread sanitizer holds back.
    # The case runs in every other run.
    skip=(-E '^e2e\.large_writes$')
  fi
  cd "$dir"
  if [ "$label" = unit ]; then
    exec ctest --output-on-failure -L unit -j "$(nproc)"
  fi
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure --repeat until-pass:2 \
    -L "$label" "${skip[@]}" -j "$(nproc)"
fi
dir="$top/build"
"$top/tools/build.sh" "$dir"
cd "$dir"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure --repeat until-pass:2 -j "$(nproc)"
