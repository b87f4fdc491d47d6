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

"$build/bin/devservice" --write-service-ini "$TAVOLOWIFI_SERVICE_INI" >"$work/devservice.log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do [ -s "$TAVOLOWIFI_SERVICE_INI" ] && break; sleep 0.1; done
[ -s "$TAVOLOWIFI_SERVICE_INI" ] || { echo "devservice did not start"; cat "$work/devservice.log"; exit 1; }
echo "== devservice is up; service.ini:"
sed 's/^public_key=.*/public_key=(RSA public key)/' "$TAVOLOWIFI_SERVICE_INI"

echo "== client (headless): each command, then its answer"
script=${1:-scripts/demo.script}
mapfile -t commands < <(grep -v -e '^#' -e '^[[:space:]]*$' "$script")
mapfile -t answers < <(printf '%s\n' "${commands[@]}" | "$build/bin/tavolowifi" --headless)
for i in "${!commands[@]}"; do
  echo "> ${commands[$i]}"
  echo "< ${answers[$i]:-(no answer)}"
done
echo "== devservice log"
cat "$work/devservice.log"
