#!/bin/sh
# ThreadSanitizer sweep of the thread-heavy modules: configures build-tsan,
# builds their suites and runs each one three times. Not part of test.sh.
# Usage: scripts/tsan.sh [build-dir]
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
dir=${1:-build-tsan}
jobs=$(nproc)

targets="platform_safestr_test platform_os_test platform_timer_test platform_msg_test
platform_scribo_test rtc_trans_websocket_test rtc_trans_filter_test rtc_signal_msg_test
rtc_signal_conn_test rtc_json_test rtc_json_interop_test base64_test strategy_test
media_socket_test media_ctrl_json_test media_ctrl_nego_test media_ctrl_watch_test media_ctrl_flow_test
media_ctrl_event_test media_ctrl_device_test"
# Test folders of those suites, below the build directory.
suites="tests/platform tests/service/rtc/rtc_trans/websocket tests/service/rtc/rtc_trans/filter
tests/service/rtc/rtc_signal tests/service/rtc/rtc_json tests/service/support/commlib/base64
tests/rtc_media/Strategy tests/service/rtc/media_socket tests/service/rtc/media_ctrl"

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLEY_WERROR=OFF -DPARLEY_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" -j "$jobs" --target $targets

TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
if [ -f "$src/tests/tsan.supp" ]; then
  TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$src/tests/tsan.supp"
fi
export TSAN_OPTIONS

failed=0
for suite in $suites; do
  # ctest only looks below the folder it runs in, so each suite is one run.
  if ! (cd "$dir/$suite" && ctest -j 8 --timeout 300 --repeat until-fail:3 --output-on-failure); then
    echo "tsan: failures in $suite" >&2
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "tsan sweep clean"
