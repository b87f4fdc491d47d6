#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one in turn.
#
#   bash scripts/fuzz.sh [SECONDS] [NAME...]
#
# SECONDS per target (default 600; CI runs a few); NAME is a target without its fuzz_
# prefix (default: all). Each starts from its seed corpus in fuzz/corpus/NAME and keeps
# what it learns in BUILD_DIR/corpus/NAME; a crash leaves its input in BUILD_DIR/findings.
# Prints the executions each run reached; the exit status is 1 when any target failed.
#   BUILD_DIR  build folder (default build-fuzz)
#   RUNS       stop each target after this many executions (SECONDS still caps the time),
#              e.g. RUNS=10000000 nice -n 19 bash scripts/fuzz.sh 7200 value_json
#   MAX_LEN    largest input tried, in bytes (default 65536)
#   TIMEOUT    seconds one input may take before it counts as a hang (default 10; give long
#              runs at nice 19 on a busy machine more, since a starved process looks hung)
#   BUILD_ONLY 1: build the targets and stop (CI builds ahead while other work runs)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
bash scripts/deps.sh
build=${BUILD_DIR:-build-fuzz}

all=()
for source in fuzz/*.cpp; do all+=("$(basename "$source" .cpp)"); done
names=("$@")
if [ ${#names[@]} -eq 0 ]; then names=("${all[@]}"); fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTW_FUZZ=ON -DTW_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for name in "${names[@]}"; do targets+=("fuzz_$name"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
if [ "${BUILD_ONLY:-0}" = 1 ]; then exit 0; fi

mkdir -p "$build/findings"
failed=()
printf '%-18s %12s %10s %s\n' target executions exec/s result
for name in "${names[@]}"; do
  mkdir -p "$build/corpus/$name"
  log="$build/fuzz_$name.log"
  status=0
  # The seed corpus is read; new inputs go to the build folder's corpus only.
  "$build/bin/fuzz_$name" -max_total_time="$seconds" -runs="${RUNS:--1}" \
    -print_final_stats=1 -timeout="${TIMEOUT:-10}" -rss_limit_mb=2048 -max_len="${MAX_LEN:-65536}" \
    -artifact_prefix="$build/findings/${name}-" \
    "$build/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  result=ok
  if [ "$status" -ne 0 ]; then
    result="FAILED (status $status, see $log)"
    failed+=("$name")
  fi
  printf '%-18s %12s %10s %s\n' "$name" "${runs:-?}" "${rate:-?}" "$result"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: ${failed[*]} found a fault; inputs in $build/findings" >&2
  for name in "${failed[@]}"; do tail -n 40 "$build/fuzz_$name.log" >&2; done
  exit 1
fi
