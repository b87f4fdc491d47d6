#!/usr/bin/env bash
# Shows the product.
#
#   bash scripts/demo.sh              with a display: starts devservice seeded with a demo
#                                     account, a balance, prepaid cards, a hotspot gateway
#                                     and a simulated radio, then the real windowed client
#                                     against it; ends when the client quits or on Ctrl+C
#   bash scripts/demo.sh --headless   (also without a display) plays the main job headless,
#                                     step by step, writing a screenshot of every step and
#                                     an index.html contact sheet; prints the folder's path
#
#   BUILD_DIR   build folder (default build)
#   DEMO_OUT    the screenshots' folder (default BUILD_DIR/demo)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=window
for arg in "$@"; do
  case "$arg" in
    --headless) mode=headless ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown argument $arg (try --help)" >&2; exit 2 ;;
  esac
done
if [ -z "${DISPLAY:-}" ]; then mode=headless; fi

bash scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null

if [ "$mode" = headless ]; then
  echo "== building the client, devservice and the journey runner"
  cmake --build "$build" -j "$(nproc)" --target journey >/dev/null
  out=$(realpath -m "${DEMO_OUT:-$build/demo}")
  rm -rf "$out"
  echo "== the main job, headless, against devservice on loopback"
  status=0
  "$build/bin/journey" --script scripts/journey.script --shots "$out" || status=$?
  echo
  echo "Screenshots of every step and the contact sheet: $out/index.html"
  exit "$status"
fi

echo "== building the client and devservice"
cmake --build "$build" -j "$(nproc)" --target tavolowifi devservice >/dev/null
work=$(mktemp -d)
cleanup() {
  trap - EXIT INT TERM
  [ -n "${client_pid:-}" ] && kill "$client_pid" 2>/dev/null || true
  [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo; echo "== stopping"; exit 130' INT TERM

# A throw-away home: the demo leaves nothing behind in the real one.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" TAVOLOWIFI_SYSROOT="$work/root"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TAVOLOWIFI_SYSROOT"
chmod 700 "$XDG_RUNTIME_DIR"
export TAVOLOWIFI_SERVICE_INI="$work/service.ini"
# The wireless networks around come from a simulated radio; joining an open one makes it
# the current network.
cp scripts/demo_wlan.json "$work/wlan.json"
export TAVOLOWIFI_WLAN="sim:$work/wlan.json"

"$build/bin/devservice" --seed scripts/demo_seed.json --write-service-ini "$TAVOLOWIFI_SERVICE_INI" \
  >"$work/devservice.log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do [ -s "$TAVOLOWIFI_SERVICE_INI" ] && break; sleep 0.1; done
[ -s "$TAVOLOWIFI_SERVICE_INI" ] || { echo "devservice did not start"; cat "$work/devservice.log"; exit 1; }
host=$(sed -n 's/^account=//p' "$TAVOLOWIFI_SERVICE_INI" | head -n1)

python3 - "$host" scripts/demo_seed.json "$work/wlan.json" <<'PY'
import json, sys, urllib.request
host, seed, radio = sys.argv[1:4]
books = json.load(urllib.request.urlopen(f"http://{host}/control/billing/books"))
account = json.load(open(seed))["accounts"][0]
print(f"== devservice is up on {host}, behind its simulated hotspot gateway")
print(f"   demo account: phone {account['phone']}, password {account['password']}, "
      f"balance {account['balance']}元")
cards = [c for c in books["cards"] if not c["used_by"]]
print("   prepaid cards: " + ", ".join(
    f"{c['number']} ({c['worth_cents'] / 100:.2f}元)" for c in cards))
nets = json.load(open(radio))["networks"]
print("   Wi-Fi around: " + ", ".join(sorted({n["name"] + ("" if not n["secure"] else " (secured)")
                                              for n in nets})))
PY
echo "== starting the client; quit it from the tray menu (退出), or press Ctrl+C here"
"$build/bin/tavolowifi" 2>"$work/client.stderr" &
client_pid=$!
status=0
wait "$client_pid" || status=$?
client_pid=
echo "== the client ended (status $status); devservice stops"
