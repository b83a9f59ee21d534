#!/usr/bin/env bash
# Creates (once) the unprivileged user that end-to-end cases run as with
# CALVENTO_E2E_USER, as users run the program: WebKit's sandbox on, and sway,
# which refuses root. Every folder above the checkout gets the right to pass
# through (not to list) for that user, so it can reach the build tree; the
# tree itself is readable as git and the compilers leave it.
# Run as root. Usage: tools/e2e-user.sh [NAME]   (default calvento-e2e)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
name=${1:-calvento-e2e}
if ! id -u "$name" >/dev/null 2>&1; then
  useradd --create-home --user-group --shell /usr/sbin/nologin "$name"
fi
dir=$top
while [ "$dir" != / ]; do
  if ! runuser -u "$name" -- test -x "$dir"; then
    setfacl -m "u:$name:x" "$dir"
  fi
  dir=$(dirname "$dir")
done
if ! runuser -u "$name" -- test -r "$top/tests/e2e/driver.py"; then
  echo "$name cannot read $top: check the checkout's permissions" >&2
  exit 1
fi
