#!/usr/bin/env bash
# ThreadSanitizer over the threaded code: the HTTP client, the transport with its delivery
# lock, the desktop's cross-thread SendMessage, and a document built in the background (the
# main window's start). Builds only those test programs
# (-DTW_TSAN=ON, a build folder of its own) and runs their threaded tests.
#   BUILD_DIR   build folder (default build-tsan)
#   BUILD_ONLY  1: build the test programs and stop (CI builds ahead while other work runs)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build-tsan}
cmake -S . -B "$build" -G Ninja -DTW_TSAN=ON -DTW_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target platform_http_tests client_core_tests platform_desktop_tests \
  platform_uiengine_tests
if [ "${BUILD_ONLY:-0}" = 1 ]; then exit 0; fi

display=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  display=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
run() {
  echo "== tsan: $1 --gtest_filter=$2"
  "${display[@]}" "$build/bin/$1" --gtest_filter="$2" --gtest_brief=1
}
run platform_http_tests 'HttpClient*'
run client_core_tests 'TransportTest.*:MainWindowTest.*'
run platform_uiengine_tests 'IncrementalLayoutTest.ChangedInSteps*'
run platform_desktop_tests '*DesktopTest.*Send*:DesktopSendBetweenLoops.*'
