#!/usr/bin/env bash
# Peak resident memory (VmHWM) of the idle windowed client beside a bare GTK window that
# paints the same picture (bench_bare_window), one after the other on one Xvfb display.
#
#   ratio = client / bare window        usage: bench/rss_vs_gtk.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
seconds=${1:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" TAVOLOWIFI_SYSROOT="$work/root"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TAVOLOWIFI_SYSROOT"
cp scripts/demo_wlan.json "$work/wlan.json"
export TAVOLOWIFI_WLAN="sim:$work/wlan.json"
# Every service host on a closed loopback port: requests fail at once, nothing leaves.
export TAVOLOWIFI_SERVICE_INI="$work/service.ini"
{
  echo "[service]"
  for key in account business product config analytics probe web app_page nav_site video_site; do
    echo "$key=127.0.0.1:9"
  done
} >"$TAVOLOWIFI_SERVICE_INI"

printf 'screenshot %s\nquit\n' "$work/view.png" | "$build/bin/tavolowifi" --headless >/dev/null
[ -s "$work/view.png" ] || { echo "no screenshot of the client's view"; exit 1; }

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  build=$1 seconds=$2 view=$3
  "$build/bin/tavolowifi" 2>/dev/null &
  pid=$!
  sleep "$seconds"
  client=$(awk "/VmHWM/ {print \$2}" /proc/$pid/status)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  bare=$("$build/bin/bench_bare_window" "$view" "$seconds")
  awk -v c="$client" -v b="$bare" \
    "BEGIN { printf \"client_kb=%d bare_window_kb=%d ratio=%.3f\n\", c, b, c / b }"
' _ "$build" "$seconds" "$work/view.png"
