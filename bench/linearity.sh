#!/usr/bin/env bash
# Instructions per element of the HTML parser, the serialiser and the selector engine at
# 12,500 and 100,000 elements, counted by callgrind (exact, unlike time on a shared
# machine): linear work gives the same figure at both sizes; N log N would grow 22 %,
# N^2 eight times.
#
#   bash bench/linearity.sh [BUILD_DIR]      (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program="$build/bin/bench_linearity"
[ -x "$program" ] || cmake --build "$build" --target bench_linearity >/dev/null
command -v valgrind >/dev/null || { echo "linearity: valgrind is not installed" >&2; exit 1; }

# Instructions of one run (the document built, REPEATS operations).
count() {
  local log
  log=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program" "$@" >/dev/null 2>"$log"
  sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$log"
  rm -f "$log"
}

printf '%-10s %22s %22s %8s\n' operation "instr/element @12500" "instr/element @100000" ratio
for what in parse serialise select; do
  per=()
  for n in 12500 100000; do
    base=$(count "$n" 0 "$what")
    more=$(count "$n" 2 "$what")
    per+=($(( (more - base) / 2 / n )))
  done
  printf '%-10s %22s %22s %8s\n' "$what" "${per[0]}" "${per[1]}" \
    "$(awk -v a="${per[0]}" -v b="${per[1]}" 'BEGIN { printf "%.3f", b / a }')"
done
