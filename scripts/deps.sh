#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git zip unzip curl python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev zlib1g-dev libminizip-dev libcurl4-openssl-dev
  nlohmann-json3-dev libgumbo-dev liblitehtml-dev libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libcairo2-dev libpango1.0-dev libgdk-pixbuf-2.0-dev
  libnm-dev libdbusmenu-glib-dev libjpeg-dev libpng-dev libpugixml-dev
  fonts-wqy-microhei xvfb weston xauth xcompmgr openbox xdotool imagemagick
  clang libclang-rt-14-dev ccache
  dbus-daemon python3-dbusmock iproute2
  at-spi2-core python3-pyatspi
  libsecret-1-dev gnome-keyring libsecret-tools
  dpkg-dev lintian desktop-file-utils appstream librsvg2-bin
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

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
