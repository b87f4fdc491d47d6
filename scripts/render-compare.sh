#!/usr/bin/env bash
# The client's views as the document engine draws them beside headless Chromium drawing the
# same markup: plays scripts/journey.script against devservice (every step's view and the
# popups it opens) and renders the menus and the about window, each picture with its markup
# written beside it; renders that markup in Chromium at the same size and prints each
# view's share of differing pixels (beyond 24 per channel, a 1-pixel shift allowed). Writes
# engine | browser | difference side by side, with an index.html, into the output folder.
# Not part of CI: Chromium is heavy.
#
#   bash scripts/render-compare.sh     (installs Debian's chromium when it is missing)
#
#   BUILD_DIR   build folder (default build)
#   OUT         output folder (default BUILD_DIR/render-compare)
#   ONLY        compares only the views whose names match this extended regular expression
#   JOBS        parallel build jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-build}
out=$(realpath -m "${OUT:-$build/render-compare}")
bash scripts/deps.sh
# Chromium only here: it is heavy, and nothing else (CI included) needs it.
if ! command -v chromium >/dev/null; then
  echo "== installing chromium"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends chromium >/dev/null
fi
browser=$(command -v chromium)
cmake -S . -B "$build" -G Ninja >/dev/null
echo "== building the journey runner (client, devservice) and renderhtml"
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target journey renderhtml >/dev/null

rm -rf "$out"
mkdir -p "$out/shots" "$out/browser" "$out/side"
# Both renderers read the same fonts and rendering options.
export FONTCONFIG_FILE="$root/scripts/render-compare.fonts.conf"
echo "== the journey, headless, each picture with its markup"
TAVOLOWIFI_RENDER_MARKUP=1 "$build/bin/journey" --script scripts/journey.script \
  --shots "$out/shots" >"$out/journey.log" || {
  cat "$out/journey.log"
  exit 1
}

# The menus and the about window as they open (their documents as packed, at their
# windows' sizes); the journey shows the contact window with the service's texts.
for popup in trayMenu:131:70 titleMenu:133:150 aboutUs:476:332; do
  IFS=: read -r page width height <<<"$popup"
  TAVOLOWIFI_RENDER_MARKUP=1 "$build/bin/renderhtml" render "client/ui/$page.html" \
    "$out/shots/$page.png" "$width" "$height"
done

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
rows=""
worst=0
echo "== Chromium on the same markup"
for png in "$out"/shots/*.png; do
  name=$(basename "$png" .png)
  [ -z "${ONLY:-}" ] || [[ $name =~ $ONLY ]] || continue
  markup="$out/shots/$name.html"
  [ -f "$markup" ] || continue
  # The documents' files are the client's ui folder.
  page="$out/browser/$name.html"
  sed -E "0,/<head( [^>]*)?>/s#<head( [^>]*)?>#&<base href=\"file://$root/client/ui/\">#" \
    "$markup" >"$page"
  read -r width height < <(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$png")
  # Headless windows have a least size: the page goes into a frame of its exact size in a
  # window at least 640 x 480, and the comparison takes the frame's corner.
  frame="$out/browser/$name-frame.html"
  printf '<!DOCTYPE html><html><body style="margin:0"><iframe src="%s" style="display:block;border:0;width:%spx;height:%spx"></iframe></body></html>' \
    "$name.html" "$width" "$height" >"$frame"
  "$browser" --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --hide-scrollbars \
    --force-device-scale-factor=1 --user-data-dir="$profile" --allow-file-access-from-files \
    --window-size="$((width > 640 ? width : 640)),$((height > 480 ? height : 480))" \
    --screenshot="$out/browser/$name.png" "file://$frame" >/dev/null 2>&1
  share=$("$build/bin/renderhtml" compare "$png" "$out/browser/$name.png" "$out/side/$name.png" \
    2>/dev/null)
  printf '%6s %%  %s\n' "$share" "$name"
  worst=$(python3 -c "print(max($worst, $share))")
  rows+="<tr><td>$share %</td><td><a href=\"side/$name.png\">$name</a><br>"
  rows+="<img src=\"side/$name.png\" width=\"100%\"></td></tr>"$'\n'
done
cat >"$out/index.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"><title>engine | Chromium | difference</title>
<style>body{font-family:sans-serif}td{vertical-align:top;padding:6px}</style></head><body>
<h1>engine | Chromium | difference (red: beyond 24 per channel, 1-pixel shift allowed)</h1>
<table>
$rows</table></body></html>
HTML
echo "worst: $worst %"
echo "side by side: $out/index.html"
