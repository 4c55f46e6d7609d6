#!/bin/sh
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, ASan and UBSan) in
# build-fuzz through CMake and runs them: first each libFuzzer program over its
# corpus once (the seed pass, timed), then the timed runs (ctest -L fuzz-run),
# each program on a scratch copy of its corpus. A run lasts its FUZZ_SECONDS
# or, when that is shorter, as long as its seed pass, so the runs share what
# the seed passes leave of FUZZ_TOTAL_SECONDS (50) evenly, at least 1 s each;
# FUZZ_SECONDS sets each run instead. JOBS sets the build and test jobs
# (default: all cores); FUZZ_BUILD_ONLY=1 stops after the build.
set -eu
cd "$(dirname "$0")/.."
dir=build-fuzz
jobs=${JOBS:-$(nproc)}
total=${FUZZ_TOTAL_SECONDS:-50}
names=$(sed -n 's/^parley_fuzz_target(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)
count=$(echo "$names" | wc -w)
CC=${FUZZ_CC:-clang-14}
CXX=${FUZZ_CXX:-clang++-14}
command -v "$CC" >/dev/null 2>&1 || CC=clang
command -v "$CXX" >/dev/null 2>&1 || CXX=clang++
configure() {
  CC=$CC CXX=$CXX cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLEY_SANITIZE=ON \
    -DPARLEY_FUZZ=ON -DPARLEY_FUZZ_SECONDS="$1" -DPARLEY_BENCH=OFF -DPARLEY_WERROR=OFF >/dev/null
}
configure "${FUZZ_SECONDS:-2}"
targets=""
for t in $names; do targets="$targets ${t}_fuzz"; done
# shellcheck disable=SC2086
cmake --build "$dir" -j "$jobs" --target $targets
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The seed passes, in parallel: "<ms> <target>" lines; a failing one stops here.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "$names" | tr ' ' '\n' | grep . | xargs -P "$jobs" -I{} sh -c '
  mkdir "$2/{}" && start=$(date +%s%N) &&
  "$1/fuzz/{}_fuzz" -runs=0 -max_len=65536 -artifact_prefix="$1/{}-" "$2/{}" "fuzz/{}/corpus" \
    >"$2/{}.log" 2>&1 || { echo "seed pass of {} failed:" >&2; tail -40 "$2/{}.log" >&2; exit 255; }
  echo "$(( ($(date +%s%N) - start) / 1000000 )) {}"' _ "$dir" "$scratch" >"$scratch/seed-ms"
seedms=$(awk '{ s += $1 } END { print s + 0 }' "$scratch/seed-ms")
echo "seed passes: $((seedms / 1000)) s together, the longest:"
sort -rn "$scratch/seed-ms" | head -3 | awk '{ printf "  %-20s %6.1f s\n", $2, $1 / 1000 }'

if [ -n "${FUZZ_SECONDS:-}" ]; then
  seconds=$FUZZ_SECONDS
else
  seconds=$(( (total * 1000 - seedms) / count / 1000 ))
  if [ "$seconds" -lt 1 ]; then
    seconds=1
    echo "note: the seed passes alone take $((seedms / 1000)) s of FUZZ_TOTAL_SECONDS ($total)"
  fi
  configure "$seconds"
fi
echo "timed runs: $seconds s each"
cd "$dir"
ctest -L fuzz-run -j "$jobs" --output-on-failure
echo "fuzzing passed"
