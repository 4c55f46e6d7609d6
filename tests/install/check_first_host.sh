#!/bin/sh
# check_first_host.sh BUILD_DIR SOURCE_DIR CC: installs the build into a
# temporary prefix and checks what a host developer meets there: versioned
# libraries, one version everywhere, nothing exported beyond each library's
# prefixes, a host with its own strcpy_s, and the README's first host built
# with pkg-config and with CMake, installed into the prefix, run from there
# against the installed room server: it joins and leaves.
set -eu
build=$1 src=$(cd "$2" && pwd) cc=$3
tmp=$(mktemp -d /tmp/parley-first-host-XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
root=$tmp/root
cmake --install "$build" --prefix "$root" >/dev/null
pcdir=$(dirname "$(find "$root" -name parley.pc | head -n 1)")
libdir=$(cd "$pcdir/.." && pwd)
export PKG_CONFIG_PATH="$pcdir"

# One version: the header's macros, the .pc files, the CMake package, the SONAMEs.
hdr=$(sed -n 's/^#define XQ_RTC_VERSION_TEXT "\(.*\)"/\1/p' "$root/include/parley/xq_rtc.h")
major=${hdr%%.*}
[ -n "$hdr" ] || fail "no XQ_RTC_VERSION_TEXT in the installed header"
for pc in parley zeb_media zeb_audio zeb_video; do
  [ "$(pkg-config --modversion $pc)" = "$hdr" ] || fail "$pc.pc says $(pkg-config --modversion $pc), the header $hdr"
done
grep -q "PACKAGE_VERSION \"$hdr\"" "$libdir/cmake/parley/parleyConfigVersion.cmake" || fail "CMake package version"
grep -q "Version: \*\*$hdr\*\*\." "$src/README.md" || fail "the README does not say version $hdr"

# Every installed library: name.so -> name.so.MAJOR (the SONAME) -> name.so.VERSION,
# and only the names of its line in prefixes.txt exported.
n=0
for real in "$libdir"/lib*.so."$hdr"; do
  base=$(basename "$real" ".so.$hdr")
  [ -L "$libdir/$base.so.$major" ] || fail "$base.so.$major is not a link"
  [ "$(readlink "$libdir/$base.so.$major")" = "$base.so.$hdr" ] || fail "$base.so.$major"
  [ "$(readlink "$libdir/$base.so")" = "$base.so.$major" ] || fail "development link $base.so"
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "$base.so.$major" ] || fail "$base has SONAME '$soname'"
  prefix=$(sed -n "s/^${base#lib} //p" "$src/tests/exports/prefixes.txt")
  [ -n "$prefix" ] || fail "$base is installed but has no line in tests/exports/prefixes.txt"
  "$src/tests/exports/check_exports.sh" "$real" "$prefix" >/dev/null || "$src/tests/exports/check_exports.sh" "$real" "$prefix"
  n=$((n + 1))
done
others=$(find "$libdir" -maxdepth 1 -name 'lib*.so*' ! -name "*.so.$hdr" ! -name "*.so.$major" ! -name '*.so')
[ -z "$others" ] || fail "unversioned libraries installed: $others"
[ "$n" -ge 3 ] || fail "only $n libraries installed"
echo "$n libraries, version $hdr, exports within their prefixes"

# A host that defines strcpy_s and its kin keeps them to itself.
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags parley) "$src/tests/install/clash_host.c" \
  -o "$tmp/clash_host" $(pkg-config --libs parley) -Wl,-rpath,"$libdir"
"$tmp/clash_host" || fail "the client library called the host's bounded string functions"

# The first host with pkg-config, installed into the prefix with a run path
# relative to its own place.
mkdir -p "$root/bin"
# shellcheck disable=SC2046,SC2016
"$cc" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags parley) "$src/tools/first_host/first_host.c" \
  -o "$root/bin/first-host-pc" $(pkg-config --libs parley) -Wl,-rpath,'$ORIGIN/../'"$(basename "$libdir")"
# ... and with CMake's find_package.
# (the project file is kept as .in, so the tree's own suites do not take it up)
mkdir -p "$tmp/host-project"
cp "$src/tests/install/host_project/CMakeLists.txt.in" "$tmp/host-project/CMakeLists.txt"
cmake -S "$tmp/host-project" -B "$tmp/cmake-host" -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_C_COMPILER="$cc" -DFIRST_HOST_SOURCE="$src/tools/first_host/first_host.c" >/dev/null
cmake --build "$tmp/cmake-host" >/dev/null
cmake --install "$tmp/cmake-host" --prefix "$root" >/dev/null

# The installed room server, its address read from the file it writes.
"$root/bin/parley-room-server" --help | grep -q -- "--address-file" || fail "parley-room-server --help"
"$root/bin/parley-room-server" --no-commands --address-file "$tmp/address" >"$tmp/server.log" 2>&1 &
server=$!
i=0
while [ ! -s "$tmp/address" ]; do
  kill -0 "$server" 2>/dev/null || { cat "$tmp/server.log"; fail "room server ended"; }
  i=$((i + 1))
  [ $i -lt 300 ] || fail "room server gave no address"
  sleep 0.1
done
address=$(cat "$tmp/address")

# Each host from the prefix, with no library path set, in a directory of its
# own: it joins, leaves, and its logs land in that working directory.
unset LD_LIBRARY_PATH
for h in first-host-pc first-host-cmake; do
  ldd "$root/bin/$h" | grep -q "$root/.*libparley.so.$major" || { ldd "$root/bin/$h"; fail "$h does not load the installed libparley"; }
  mkdir -p "$tmp/run-$h"
  (cd "$tmp/run-$h" && "$root/bin/$h" "$address") >"$tmp/$h.out" 2>&1 || { cat "$tmp/$h.out"; fail "$h did not join and leave"; }
  grep -q "^parley $hdr$" "$tmp/$h.out" || { cat "$tmp/$h.out"; fail "$h logged no version $hdr"; }
  grep -q "joined and left" "$tmp/$h.out" || fail "$h"
  [ -s "$tmp/run-$h/rtc_service.log" ] || fail "$h wrote no rtc_service.log into its working directory"
  echo "$h: joined $address and left"
done
# A host name makes the library's resolver look it up (nothing answers for the
# reserved domain): its lines go to the service log, never to the host's
# stdout or stderr, which hold the host's own lines only.
mkdir -p "$tmp/run-name"
(cd "$tmp/run-name" && "$root/bin/first-host-pc" room.parley.invalid) >"$tmp/name.out" 2>&1 || true
own='^(parley [0-9.]+|connection state [0-9]+: .*|joined and left|FAILED)$'
if grep -vE "$own" "$tmp/name.out" | grep -q .; then
  cat "$tmp/name.out"
  fail "the library wrote to the host's stdout or stderr"
fi
grep -q "^connection state 4: " "$tmp/name.out" || { cat "$tmp/name.out"; fail "the join of an unknown name did not fail"; }
cat "$tmp/run-name"/rtc_service.log* | grep -q "\[dns\] " || fail "no resolver line in the service log"
echo "first hosts OK"
