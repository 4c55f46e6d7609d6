#!/bin/sh
# ThreadSanitizer run of the suites labelled "threads": configures build-tsan
# with PARLEY_SANITIZE=thread, builds, and runs each of them three times.
# Not part of test.sh. Usage: [JOBS=N] scripts/tsan.sh [build-dir] (JOBS: build
# and test jobs, default the number of processors).
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
dir=${1:-build-tsan}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLEY_SANITIZE=thread -DPARLEY_WERROR=OFF \
  -DPARLEY_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
if [ -f "$src/tests/tsan.supp" ]; then
  TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$src/tests/tsan.supp"
fi
export TSAN_OPTIONS
cd "$dir"
ctest -L threads -j "$jobs" --timeout 300 --repeat until-fail:3 --output-on-failure
echo "tsan run clean"
