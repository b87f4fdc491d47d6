#!/usr/bin/env bash
# The client's main job against the local service: starts devservice on loopback, then
# drives the real client headless through the demo script, printing every step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavolowifi devservice

work=$(mktemp -d)
cleanup() {
  [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" TAVOLOWIFI_SYSROOT="$work/root"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TAVOLOWIFI_SYSROOT"
export TAVOLOWIFI_SERVICE_INI="$work/service.ini"
# The wireless networks around come from a simulated radio (a scenario file; joining an
# open network makes it the current one).
cp scripts/demo_wlan.json "$work/wlan.json"
export TAVOLOWIFI_WLAN="sim:$work/wlan.json"

"$build/bin/devservice" --write-service-ini "$TAVOLOWIFI_SERVICE_INI" >"$work/devservice.log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do [ -s "$TAVOLOWIFI_SERVICE_INI" ] && break; sleep 0.1; done
[ -s "$TAVOLOWIFI_SERVICE_INI" ] || { echo "devservice did not start"; cat "$work/devservice.log"; exit 1; }
echo "== devservice is up; service.ini:"
sed 's/^public_key=.*/public_key=(RSA public key)/' "$TAVOLOWIFI_SERVICE_INI"

echo "== client (headless): each command, then its answer"
# Lines of the script are automation commands, except:
#   !code PHONE SELECTOR   the verification code devservice "sent" to PHONE, typed into SELECTOR
#   !books                 devservice's totals: deposits - payments = balances, in cents
#   !restart               quit the client and start it again (same home: settings persist)
#   !probe MODE            devservice's probe host: online, portal, apply, gateway or dead
#   !drop                  the simulated gateway forgets every client (its session timed out)
script=${1:-scripts/demo.script}
account_host=$(sed -n 's/^account=//p' "$TAVOLOWIFI_SERVICE_INI" | head -n1)
start_client() {
  coproc CLIENT { "$build/bin/tavolowifi" --headless 2>>"$work/client.stderr"; }
}
send() {
  echo "> $1"
  printf '%s\n' "$1" >&"${CLIENT[1]}"
  local answer=""
  IFS= read -r -t 60 answer <&"${CLIENT[0]}" || answer="(no answer)"
  # Whole-page queries are long: the start of the answer carries what matters.
  if [ "${#answer}" -gt 240 ]; then answer="${answer:0:240} …"; fi
  echo "< $answer"
}
start_client
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    '') continue ;;
    '#'*) echo "${line}"; continue ;;
    '!code '*)
      read -r _ phone selector <<<"$line"
      code=$(curl -s "http://$account_host/control/last_code?phone=$phone" |
        sed -n 's/.*"code":"\([0-9]*\)".*/\1/p')
      echo "== devservice sent $phone the code ${code:-(none)}"
      send "value $selector $code"
      ;;
    '!books')
      echo "== devservice books (cents): $(curl -s "http://$account_host/control/billing/books" |
        python3 -c 'import json,sys; b=json.load(sys.stdin); print(json.dumps(b["totals"]))')"
      ;;
    '!probe '*)
      read -r _ mode <<<"$line"
      echo "== devservice probe mode: $(curl -s -d "" "http://$account_host/_control/probe?mode=$mode")"
      ;;
    '!drop')
      echo "== devservice gateway drops its clients: $(curl -s -d "" "http://$account_host/_control/network/drop")"
      ;;
    '!restart')
      send "quit"
      wait "$CLIENT_PID" 2>/dev/null || true
      echo "== client restarted"
      start_client
      ;;
    *) send "$line" ;;
  esac
done < "$script"
if [ -n "${CLIENT_PID:-}" ]; then
  exec {CLIENT[1]}>&- || true
  wait "$CLIENT_PID" 2>/dev/null || true
fi
echo "== devservice log"
cat "$work/devservice.log"
