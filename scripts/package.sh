#!/usr/bin/env bash
# Builds the client (Release) and its Debian package with CPack's DEB generator, checks
# the package with lintian, desktop-file-validate and appstreamcli, and prints the
# package's path as the last line of its output.
#
#   bash scripts/package.sh
#
#   PACKAGE_BUILD_DIR   build folder (default build-deb; a second run reuses it)
#   JOBS                parallel compile jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build=${PACKAGE_BUILD_DIR:-build-deb}
jobs=${JOBS:-$(nproc)}

# The distribution's hardening flags (fortify, stack protector, relro and now).
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS" CFLAGS="$CFLAGS $CPPFLAGS"
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "== configuring $build (Release)" >&2
  # -O2 as Debian builds (GCC 12 at -O3 warns falsely about string copies; -Werror is on).
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DTW_BENCH=OFF >/dev/null
fi

# Only what the package ships.
echo "== building the client" >&2
cmake --build "$build" -j "$jobs" --target tavolowifi tw_webview tw_resource_pack tw_package_files >&2

echo "== packing" >&2
rm -f "$build"/tavolowifi_*.deb
(cd "$build" && cpack -G DEB >&2)
deb=$(ls "$build"/tavolowifi_*.deb)
deb=$(realpath "$deb")

echo "== checking" >&2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root"/usr/share/applications/*.desktop >&2
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >&2
# Errors fail the run; warnings and notes are shown.
lintian --fail-on error "$deb" >&2

echo "$deb"
