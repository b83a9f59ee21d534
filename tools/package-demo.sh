#!/usr/bin/env bash
# Builds the Debian package of the demo bundle with a built calvento, shows
# its control data and contents, and runs lintian on it (an error fails, and
# so does a desktop entry without keywords).
# Usage: tools/package-demo.sh [BUILD_DIR [OUT.deb]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
deb=${2:-$build/calvento-demo.deb}
"$build/ports/gtk/calvento" package "$top/bundle" --deb "$deb" \
  --maintainer "${DEBFULLNAME:-Calvento Developers} <${DEBEMAIL:-developers@calvento.invalid}>"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
report=$(lintian --fail-on error --display-info --tag-display-limit 0 "$deb") || { echo "$report"; exit 1; }
echo "$report"
if grep -q "desktop-entry-lacks-keywords-entry" <<<"$report"; then
  echo "package-demo: the desktop entry has no Keywords (CalventoKeywords in bundle/Info.plist)" >&2
  exit 1
fi
