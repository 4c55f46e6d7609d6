#!/bin/sh
# Installs what is needed, builds and runs the whole suite: a normal build, an
# AddressSanitizer+UndefinedBehaviorSanitizer build, the fuzz targets, and the
# ThreadSanitizer build of the suites labelled "threads". Every case runs once:
# a case that fails once fails the command. Usage: [JOBS=n] scripts/test.sh
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
run() {
  dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300)
}
run build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build-asan -DPARLEY_SANITIZE=ON -DPARLEY_BENCH=OFF
if [ -x scripts/fuzz.sh ]; then
  ./scripts/fuzz.sh
fi
JOBS=$jobs REPEAT=1 ./scripts/tsan.sh
echo "all tests passed"
