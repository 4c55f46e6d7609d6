#!/bin/sh
# Installs what is needed, builds and runs the whole suite: a normal build, an
# AddressSanitizer+UndefinedBehaviorSanitizer build, the fuzz targets, and the
# ThreadSanitizer build of the suites labelled "threads". Every case runs once:
# a case that fails once fails the command. The next build runs (at a lower
# priority) while the suite of the previous one runs; the suites themselves
# run one after another, as they share the media ports. Usage: [JOBS=n] scripts/test.sh
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
logs=$(mktemp -d /tmp/parley-test-XXXXXX)
trap 'rm -rf "$logs"' EXIT
configure() {
  dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}
suite() {
  (cd "$1" && ctest -j "$jobs" --output-on-failure --timeout 300)
}
# A build in the background: its output goes to a log, shown when it fails.
background() {
  name=$1; shift
  ( nice -n 10 "$@" >"$logs/$name.log" 2>&1 || { echo "build $name failed:" >&2; tail -60 "$logs/$name.log" >&2; exit 1; } ) &
}

configure build
cmake --build build -j "$jobs"
configure build-asan -DPARLEY_SANITIZE=ON -DPARLEY_BENCH=OFF
background asan cmake --build build-asan -j "$jobs"
asan=$!
suite build
wait "$asan"

background later sh -c "JOBS=$jobs TSAN_BUILD_ONLY=1 ./scripts/tsan.sh && JOBS=$jobs FUZZ_BUILD_ONLY=1 ./scripts/fuzz.sh"
later=$!
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 suite build-asan
wait "$later"

./scripts/fuzz.sh
JOBS=$jobs REPEAT=1 ./scripts/tsan.sh
echo "all tests passed"
