#!/bin/sh
# Builds the libFuzzer targets (JSON parser, Base64 decoder, DNS replies, received
# signalling texts, DNS cache and resolver files, received video RTCP and
# SRTP/SRTCP input, video engine decoder input) with clang in build-fuzz and runs
# each briefly on a copy of its seed corpus.
# FUZZ_SECONDS sets the run time of each target (default 5).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build-fuzz
seconds=${FUZZ_SECONDS:-5}
CC=${FUZZ_CC:-clang-14}
CXX=${FUZZ_CXX:-clang++-14}
command -v "$CC" >/dev/null 2>&1 || CC=clang
command -v "$CXX" >/dev/null 2>&1 || CXX=clang++
mkdir -p "$out/obj"

san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
inc="-I$root/platform/include -I$root/service/rtc/rtc_service -I$root/service/rtc/rtc_json \
 -I$root/service/support/commlib/base64 -I$root/service/component/dns \
 -I$root/service/rtc/rtc_trans -I$root/service/rtc/rtc_signal"

# The platform pieces these targets need: the OS adapter and bounded functions.
for src in platform/os_adapter/*.c platform/safestr/safestr.c; do
  $CC -std=gnu11 -g -O1 $san $inc -c "$root/$src" -o "$out/obj/$(basename "$src").o"
done
dns_objs=""
for src in service/component/dns/*.cpp; do
  obj="$out/obj/dns_$(basename "$src").o"
  $CXX -std=c++17 -g -O1 $san $inc -c "$root/$src" -o "$obj"
  dns_objs="$dns_objs $obj"
done
for src in service/rtc/rtc_service/rtc_debug.cpp service/rtc/rtc_json/src/rtc_json_config.cpp \
           service/support/commlib/base64/src/base64.cpp; do
  $CXX -std=c++17 -g -O1 $san $inc -c "$root/$src" -o "$out/obj/$(basename "$src").o"
done
# The signalling adapter with the transport it links against (libwebsockets).
signal_objs=""
for src in service/rtc/rtc_signal/src/*.cpp service/rtc/rtc_trans/rtc_trans.cpp \
           service/rtc/rtc_trans/rtc_wsclient.cpp service/rtc/rtc_trans/rtc_trans_filter.cpp; do
  obj="$out/obj/signal_$(basename "$src").o"
  $CXX -std=c++17 -g -O1 $san $inc -c "$root/$src" -o "$obj"
  signal_objs="$signal_objs $obj"
done
platform=$(ls "$out"/obj/os_*.c.o "$out/obj/safestr.c.o" | tr '\n' ' ')
link="-fsanitize=fuzzer,address,undefined"
$CXX -std=c++17 -g -O1 $san $inc "$root/fuzz/json/json_fuzz.cpp" \
  "$out/obj/rtc_json_config.cpp.o" "$out/obj/rtc_debug.cpp.o" $platform $link -o "$out/json_fuzz"
$CXX -std=c++17 -g -O1 $san $inc "$root/fuzz/base64/base64_fuzz.cpp" \
  "$out/obj/base64.cpp.o" $platform $link -o "$out/base64_fuzz"
$CXX -std=c++17 -g -O1 $san $inc "$root/fuzz/dns/fuzz_dns.cpp" \
  $dns_objs "$out/obj/rtc_debug.cpp.o" $platform $link -lpthread -o "$out/dns_fuzz"
$CXX -std=c++17 -g -O1 $san $inc "$root/fuzz/signal/signal_fuzz.cpp" $signal_objs \
  "$out/obj/rtc_json_config.cpp.o" "$out/obj/rtc_debug.cpp.o" $platform $link \
  -lwebsockets -lssl -lcrypto -lpthread -o "$out/signal_fuzz"
$CXX -std=c++17 -g -O1 $san $inc "$root/fuzz/dns_file/dns_file_fuzz.cpp" \
  $dns_objs "$out/obj/rtc_debug.cpp.o" $platform $link -lpthread -o "$out/dns_file_fuzz"

# Video RTCP and SRTP of the media library, with the media log (kept closed),
# the logging layer and libsrtp.
media_inc="-I$root/rtc_media/src/media -I$root/rtc_media/src/media/video -I$root/include"
media_objs=""
for src in rtc_media/src/media/media_global.cpp rtc_media/src/media/video/CVZebMultiRtcpParse.cpp \
           rtc_media/src/media/video/CVZebMultiRtcpCompose.cpp rtc_media/src/media/video/CVZebMultiSrtp.cpp \
           platform/scribo/scribo.cpp; do
  obj="$out/obj/media_$(basename "$src").o"
  $CXX -std=c++17 -g -O1 $san $inc $media_inc -c "$root/$src" -o "$obj"
  media_objs="$media_objs $obj"
done
$CC -std=gnu11 -g -O1 $san $inc -c "$root/platform/objc/objc_shim.c" -o "$out/obj/objc_shim.c.o"
media_objs="$media_objs $out/obj/objc_shim.c.o"
$CXX -std=c++17 -g -O1 $san $inc $media_inc "$root/fuzz/rtcp_split/rtcp_split_fuzz.cpp" $media_objs \
  $platform $link -lsrtp2 -lpthread -o "$out/rtcp_split_fuzz"
$CXX -std=c++17 -g -O1 $san $inc $media_inc "$root/fuzz/srtcp/srtcp_fuzz.cpp" $media_objs \
  $platform $link -lsrtp2 -lpthread -o "$out/srtcp_fuzz"

# The video engine layer's decoders on received RTP and RTCP (openh264 inside).
engine_objs=""
for src in platform/zeb_video/zeb_video_engine.cpp platform/zeb_video/zeb_video_codec.cpp; do
  obj="$out/obj/zebv_$(basename "$src").o"
  $CXX -std=c++17 -g -O1 $san $inc -c "$root/$src" -o "$obj"
  engine_objs="$engine_objs $obj"
done
$CXX -std=c++17 -g -O1 $san $inc "$root/fuzz/zeb_video_input/zeb_video_input_fuzz.cpp" $engine_objs \
  $platform $link -lopenh264 -lpthread -o "$out/zeb_video_input_fuzz"

for target in json base64 dns signal dns_file rtcp_split srtcp zeb_video_input; do
  work=$(mktemp -d "$out/corpus-$target.XXXXXX")
  echo "fuzzing $target for ${seconds}s"
  # new inputs go to the scratch directory, the seed corpus stays as it is
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -print_final_stats=0 \
    -artifact_prefix="$out/$target-" "$work" "$root/fuzz/$target/corpus" >"$out/$target.log" 2>&1 || {
      tail -40 "$out/$target.log"
      echo "fuzz target $target failed; crash input in $out/" >&2
      exit 1
    }
  rm -rf "$work"
done
echo "fuzzing passed"
