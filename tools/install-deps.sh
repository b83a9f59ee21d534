#!/usr/bin/env bash
# Installs the Debian 12 packages Calvento needs to build, run and test.
# Only what is missing is installed; run as root or with sudo available.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtk-4-dev libwebkitgtk-6.0-dev libcurl4-openssl-dev libsqlite3-dev libplist-dev libxml2-dev
  libhowardhinnant-date-dev libsimdjson-dev nlohmann-json3-dev liburiparser-dev libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev tzdata
  xvfb xauth openbox dbus dbus-x11 xdotool x11-utils imagemagick at-spi2-core python3 python3-gi gir1.2-atspi-2.0
  gettext dpkg-dev lintian desktop-file-utils xdg-utils node-typescript dunst
  acl bubblewrap xdg-dbus-proxy sway wtype grim
  libgstreamer1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad sound-theme-freedesktop
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
