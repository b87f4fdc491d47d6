#!/usr/bin/env bash
# The whole windowed client's CPU while it idles, measured from outside: the client runs
# against the devservice with its window shown (under Xvfb when there is no display) and
# the simulated radio showing the same 50 networks at every refresh; once it has settled
# (its first requests answered, and the caret of the focused field resting: it blinks for
# 10 s after the last input, as GTK's entries do), the CPU time of all its threads (/proc/PID/task/*/schedstat, in nanoseconds) and their
# wake-ups (context switches) are counted over IDLE_SECONDS. Prints the share of one core
# beside the goal.
#
#   bench/idle_cpu.sh [BUILD_DIR]      IDLE_SECONDS=60  IDLE_SETTLE_SECONDS=15
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BUILD_DIR:-build}}
if [ -z "${DISPLAY:-}" ] && [ -z "${TW_IDLE_UNDER_XVFB:-}" ]; then
  exec env TW_IDLE_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$build"
fi
seconds=${IDLE_SECONDS:-60}
settle=${IDLE_SETTLE_SECONDS:-15}
goal_pct=0.05

home=$(mktemp -d /tmp/tw_bench_idle_XXXXXX)
service_pid="" client_pid=""
cleanup() {
  for pid in $client_pid $service_pid; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/home/.config" "$home/home/.local/share" "$home/run" "$home/sysroot"
chmod 700 "$home/run"
export HOME="$home/home" XDG_CONFIG_HOME="$home/home/.config"
export XDG_DATA_HOME="$home/home/.local/share" XDG_RUNTIME_DIR="$home/run"
export TAVOLOWIFI_SYSROOT="$home/sysroot" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/run/no-bus"

# 50 networks, one of them connected, some names seen through several access points.
python3 - "$home/wlan.json" <<'PY'
import json, sys
home = {"name": "Home", "mac": "00:11:22:33:44:55"}
nets = [dict(home, quality=81, secure=False)]
for i in range(1, 50):
    nets.append({"name": ("咖啡馆-" if i % 7 == 0 else "Hotspot-") + str(i % 40),
                 "mac": "aa:bb:cc:00:00:%02x" % i, "quality": (i * 37) % 101,
                 "secure": i % 5 == 0})
json.dump({"adapters": 1, "current": home, "networks": nets}, open(sys.argv[1], "w"),
          ensure_ascii=False)
PY

"$build/bin/devservice" --write-service-ini "$home/service.ini" >"$home/devservice.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 200); do
  grep -q '^public_key' "$home/service.ini" 2>/dev/null && break
  sleep 0.1
done
grep -q '^public_key' "$home/service.ini" || { echo "devservice did not start"; exit 1; }

TAVOLOWIFI_SERVICE_INI="$home/service.ini" TAVOLOWIFI_WLAN="sim:$home/wlan.json" \
  "$build/bin/tavolowifi" >/dev/null 2>"$home/client.err" &
client_pid=$!
sleep "$settle"
kill -0 "$client_pid" 2>/dev/null || { echo "the client ended:"; tail -5 "$home/client.err"; exit 1; }

# CPU nanoseconds and context switches of every thread alive now.
sample() {
  local ns=0 switches=0 task
  for task in /proc/"$client_pid"/task/*; do
    read -r run _ <"$task/schedstat" || continue
    ns=$((ns + run))
    switches=$((switches + $(awk '/ctxt_switches/ {n += $2} END {print n}' "$task/status")))
  done
  echo "$ns $switches"
}
read -r ns0 sw0 < <(sample)
sleep "$seconds"
read -r ns1 sw1 < <(sample)
python3 - "$ns0" "$ns1" "$sw0" "$sw1" "$seconds" "$goal_pct" <<'PY'
import sys
ns0, ns1, sw0, sw1, seconds, goal = map(float, sys.argv[1:])
pct = 100.0 * (ns1 - ns0) / 1e9 / seconds
print("idle, whole process, window shown (50 unchanged networks, %d s): %.3f %% of a core, "
      "%.1f wake-ups/s; goal < %.2f %%" % (seconds, pct, (sw1 - sw0) / seconds, goal))
PY
