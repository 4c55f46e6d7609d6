#!/bin/sh
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, ASan and UBSan) in
# build-fuzz through CMake and runs the fuzz tests: each corpus replayed, then
# each libFuzzer program on a scratch copy for FUZZ_SECONDS, by default an
# even share of FUZZ_TOTAL_SECONDS (50) and at least 2. JOBS sets the build
# and test jobs (default: all cores).
set -eu
cd "$(dirname "$0")/.."
dir=build-fuzz
jobs=${JOBS:-$(nproc)}
count=$(grep -c '^parley_fuzz_target(' fuzz/CMakeLists.txt)
share=$(( ${FUZZ_TOTAL_SECONDS:-50} / count ))
[ "$share" -ge 2 ] || share=2
seconds=${FUZZ_SECONDS:-$share}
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
