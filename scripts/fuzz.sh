#!/bin/sh
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, ASan and UBSan) in
# build-fuzz through CMake and runs the fuzz tests: each corpus replayed, then
# each libFuzzer program for FUZZ_SECONDS (default 5) on a scratch copy. JOBS
# sets the build and test jobs (default the number of processors).
set -eu
cd "$(dirname "$0")/.."
dir=build-fuzz
seconds=${FUZZ_SECONDS:-5}
jobs=${JOBS:-$(nproc)}
CC=${FUZZ_CC:-clang-14}
CXX=${FUZZ_CXX:-clang++-14}
command -v "$CC" >/dev/null 2>&1 || CC=clang
command -v "$CXX" >/dev/null 2>&1 || CXX=clang++
CC=$CC CXX=$CXX cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLEY_SANITIZE=ON \
  -DPARLEY_FUZZ=ON -DPARLEY_FUZZ_SECONDS="$seconds" -DPARLEY_BENCH=OFF -DPARLEY_WERROR=OFF >/dev/null
targets=$(sed -n 's/^parley_fuzz_target(\([a-z0-9_]*\).*/\1_replay \1_fuzz/p' fuzz/CMakeLists.txt)
# shellcheck disable=SC2086
cmake --build "$dir" -j "$jobs" --target $targets
cd "$dir"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest -L fuzz -j "$jobs" --output-on-failure
echo "fuzzing passed"
