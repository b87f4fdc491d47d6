#!/usr/bin/env bash
# Hours of use in minutes: the client built with AddressSanitizer and UndefinedBehaviorSanitizer
# against devservice, with drops, failing and stalling answers and a Wi-Fi list that changes
# at every refresh (scripts/soak.py says what is checked).
#   bash scripts/soak.sh MINUTES
#   BUILD_DIR   the sanitizer build folder (default build-asan; made when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:?usage: soak.sh MINUTES}
build=${BUILD_DIR:-build-asan}
bash scripts/deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DTW_SANITIZE=ON -DTW_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target tavolowifi devservice
work=$(mktemp -d)
status=0
/usr/bin/python3 scripts/soak.py --minutes "$minutes" --client "$build/bin/tavolowifi" \
  --devservice "$build/bin/devservice" --seed scripts/demo_seed.json --workdir "$work" || status=$?
[ "$status" -eq 0 ] && rm -rf "$work"
exit "$status"
