#!/bin/sh
# Installs what is needed, builds and runs the whole suite twice: a normal build
# and an AddressSanitizer+UndefinedBehaviorSanitizer build.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
run() {
  dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # A case that fails is run once more: a few cases time real sockets and
  # threads and can lose a race on a loaded machine; a second failure fails.
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:2)
}
run build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build-asan -DPARLEY_SANITIZE=ON -DPARLEY_BENCH=OFF
if [ -x scripts/fuzz.sh ]; then
  ./scripts/fuzz.sh
fi
echo "all tests passed"
