#!/bin/sh
# ThreadSanitizer run of the suites labelled "threads": configures build-tsan
# with PARLEY_SANITIZE=thread, builds, and runs each case REPEAT times (3 by
# default; test.sh runs each once); TSAN_BUILD_ONLY=1 stops after the build.
# Usage: [JOBS=n] [REPEAT=n] scripts/tsan.sh [build-dir]
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
dir=${1:-build-tsan}
jobs=${JOBS:-$(nproc)}
repeat=${REPEAT:-3}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLEY_SANITIZE=thread -DPARLEY_WERROR=OFF \
  -DPARLEY_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
[ "${TSAN_BUILD_ONLY:-0}" = 1 ] && exit 0
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
if [ -f "$src/tests/tsan.supp" ]; then
  TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$src/tests/tsan.supp"
fi
export TSAN_OPTIONS
cd "$dir"
ctest -L threads -j "$jobs" --timeout 300 --repeat "until-fail:$repeat" --output-on-failure
echo "tsan run clean"
