#!/usr/bin/env bash
# Builds everything and runs every test. Does all set-up on a fresh machine.
#   BUILD_DIR   build folder (default build)
#   CMAKE_ARGS  extra configure arguments (CI passes -DTW_SANITIZE=ON for the sanitizer run)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build}
jobs=$(nproc)
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs"
# The GTK backend's tests want a display: give them a virtual one when we can (they skip
# without one).
display=()
if command -v xvfb-run >/dev/null 2>&1; then display=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi
# A windowed test that loses a click on a loaded machine gets one more try; a test that
# fails twice fails the run.
"${display[@]}" ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 \
  --repeat until-pass:2
