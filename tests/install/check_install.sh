#!/bin/sh
# check_install.sh BUILD_DIR SOURCE_DIR CC: installs the build into a temporary
# prefix, then builds the sample host against the installed tree with
# pkg-config only and checks that it runs on the installed libraries.
set -eu
build=$1 src=$2 cc=$3
tmp=$(mktemp -d /tmp/parley-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/root" >/dev/null
pcdir=$(dirname "$(find "$tmp/root" -name parley.pc | head -n 1)")
[ -f "$pcdir/parley.pc" ] || { echo "parley.pc not installed"; exit 1; }
[ -f "$pcdir/zeb_media.pc" ] || { echo "zeb_media.pc not installed"; exit 1; }
export PKG_CONFIG_PATH="$pcdir"
pkg-config --exists parley zeb_media
libdir=$(pkg-config --variable=libdir parley)
incdir=$(pkg-config --variable=includedir parley)
for h in xq_rtc.h media_api.h zeb_media_types.h yol_types.h engine/zeb_audio.h engine/zeb_video.h; do
  [ -f "$incdir/parley/$h" ] || { echo "header $h not installed"; exit 1; }
done
# Only what a host includes: no platform header beyond the types.
extra=$(cd "$incdir/parley" && find . -name '*.h' | sort | tr '\n' ' ')
[ "$extra" = "./engine/zeb_audio.h ./engine/zeb_video.h ./media_api.h ./xq_rtc.h ./yol_types.h ./zeb_media_types.h " ] ||
  { echo "installed headers: $extra"; exit 1; }
# The host sees the installed headers and libraries only (the engine layers'
# own .pc files for looking at its window and speaker, zlib for its images).
cp "$src/tools/sample_host/sample_host.c" "$tmp/"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags parley zeb_audio zeb_video) "$tmp/sample_host.c" \
  -o "$tmp/sample_host" $(pkg-config --libs parley zeb_audio zeb_video) -lz -lpthread -Wl,-rpath,"$libdir"
printf '#include "media_api.h"\nint main(void) { return 0; }\n' > "$tmp/media.c"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags zeb_media) "$tmp/media.c" -o "$tmp/media" \
  $(pkg-config --libs zeb_media) -Wl,-rpath,"$libdir"
resolved=$(ldd "$tmp/sample_host" | grep 'libparley\.so' | awk '{print $3}')
case "$resolved" in
  "$tmp"/root/*) ;;
  *) echo "sample host resolved libparley to '$resolved', not the installed tree"; exit 1 ;;
esac
if ldd "$tmp/sample_host" | grep -q "not found"; then
  ldd "$tmp/sample_host"
  exit 1
fi
"$tmp/sample_host" --help 2>/dev/null
# A bad command line is refused with status 2.
set +e
"$tmp/sample_host" --room r 2>/dev/null
st=$?
set -e
[ "$st" -eq 2 ] || { echo "bad command line gave status $st"; exit 1; }
echo "installed tree OK"
