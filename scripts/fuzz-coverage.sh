#!/bin/sh
# Line coverage of the fuzz corpora: builds the replay programs of fuzz/ with
# clang's source-based coverage in build-cov, replays each corpus once and
# prints, per target, the line coverage of the files it is meant to reach.
# Usage: scripts/fuzz-coverage.sh [target ...]   (JOBS sets the build jobs)
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
dir=build-cov
jobs=${JOBS:-$(nproc)}
CC=${FUZZ_CC:-clang-14}
CXX=${FUZZ_CXX:-clang++-14}
command -v "$CC" >/dev/null 2>&1 || CC=clang
command -v "$CXX" >/dev/null 2>&1 || CXX=clang++
suffix=${CXX#clang++}
PROFDATA=llvm-profdata$suffix
COV=llvm-cov$suffix
CXXFILT=llvm-cxxfilt$suffix
command -v "$PROFDATA" >/dev/null 2>&1 || PROFDATA=llvm-profdata
command -v "$COV" >/dev/null 2>&1 || COV=llvm-cov
command -v "$CXXFILT" >/dev/null 2>&1 || CXXFILT=c++filt
flags="-fprofile-instr-generate -fcoverage-mapping"
# No compiler launcher: a cache that rewrites paths relative to a base
# directory leaves coverage maps that name no source file of the tree.
CC=$CC CXX=$CXX cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DPARLEY_BENCH=OFF -DPARLEY_WERROR=OFF \
  -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \
  -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate >/dev/null

# The files each target reads for (paths from the source root), and a
# pattern of the functions in them that parse what it hands over (all when
# empty): files such as the engines' hold their send side too.
files_of() {
  case $1 in
  json) echo service/rtc/rtc_json/src/*.cpp ;;
  base64) echo service/support/commlib/base64/src/*.c* ;;
  dns) echo service/component/dns/dns_msg.cpp ;;
  dns_file) echo service/component/dns/dns_file.cpp service/component/dns/dns_conf.cpp ;;
  signal) echo service/rtc/rtc_signal/src/rtc_adapt_json.cpp service/rtc/rtc_signal/src/rtc_adapter.cpp ;;
  rtcp_split) echo rtc_media/src/media/video/rtcp_srtp/CVZebMultiRtcpParse.cpp rtc_media/src/media/video/rtcp_srtp/CVZebMultiRtcpCompose.cpp ;;
  srtcp) echo rtc_media/src/media/video/rtcp_srtp/CVZebMultiSrtp.cpp ;;
  zeb_video_input) echo platform/zeb_video/zeb_video_decoder.cpp platform/zeb_video/zeb_video_rtp.cpp \
    platform/zeb_video/zeb_video_rtcp.cpp platform/zeb_video/zeb_video_color.cpp platform/wire/wire_h264.cpp platform/wire/wire_rtp.cpp ;;
  media_ctrl) echo service/rtc/media_ctrl/src/media_ctrl_sdp_json.cpp service/rtc/media_ctrl/src/media_ctrl_sdpcmp.cpp \
    service/rtc/media_ctrl/src/media_ctrl_watch_json.cpp service/rtc/media_ctrl/src/media_ctrl_stream_param.cpp ;;
  audio_packet) echo platform/wire/wire_rtp.cpp platform/wire/wire_red.cpp platform/wire/wire_rtcp.cpp platform/wire/wire_rtcp_report.cpp ;;
  audio_recv) echo platform/zeb_audio/zeb_audio_receive.cpp platform/zeb_audio/zeb_audio_rtcp.cpp platform/zeb_audio/zeb_audio_jitter.cpp \
    platform/wire/wire_rtp.cpp platform/wire/wire_red.cpp platform/wire/wire_rtcp.cpp platform/wire/wire_rtcp_report.cpp ;;
  log_upload_names) echo service/rtc/rtc_service/log_upload/rtc_log_upload.cpp service/component/zip/zip_interface.cpp ;;
  ws_receive) echo service/rtc/rtc_trans/rtc_wsclient.cpp ;;
  room_texts) echo service/rtc/rtc_service/room/rtc_service_room.cpp service/rtc/rtc_service/room/rtc_service_session.cpp \
    service/rtc/rtc_service/room/rtc_service_users.cpp service/rtc/rtc_service/room/rtc_service_view.cpp \
    service/support/rtc_msg/rtc_errcode.cpp service/rtc/media_ctrl/src/media_ctrl.cpp ;;
  http_response) echo service/component/rtc_httptrans/http_rsp.cpp service/component/rtc_httptrans/rtc_httptrans_interface.cpp ;;
  media_recv) echo rtc_media/src/media/media.cpp rtc_media/src/media/audio/rtc_audio.cpp \
    rtc_media/src/media/audio/rtc_audio_stream_mgr.cpp rtc_media/src/media/audio/rtc_audio_downstream.cpp \
    rtc_media/src/media/audio/rtc_audio_upstream.cpp rtc_media/src/media/video/core/rtc_video.cpp \
    rtc_media/src/media/video/down/rtc_video_downstream_set.cpp rtc_media/src/media/video/core/rtc_video_tmmbr.cpp \
    rtc_media/src/media/video/rtcp_srtp/rtc_video_packet.cpp ;;
  wire_rtp) echo platform/wire/wire_rtp.cpp ;;
  wire_rtcp) echo platform/wire/wire_rtcp.cpp platform/wire/wire_rtcp_report.cpp platform/wire/wire_rtcp_sdes.cpp \
    platform/wire/wire_rtcp_fb.cpp platform/wire/wire_rtcp_nack.cpp platform/wire/wire_rtcp_pli.cpp \
    platform/wire/wire_rtcp_fir.cpp platform/wire/wire_rtcp_tmmb.cpp ;;
  wire_red) echo platform/wire/wire_red.cpp ;;
  wire_h264) echo platform/wire/wire_h264.cpp ;;
  esac
}
funcs_of() {
  case $1 in
  srtcp) echo 'Unprotect|Recv|Roc|Mki|Slot' ;;
  zeb_video_input) echo 'Decoder::|InputPacket|Parse|Depacketizer|ToI420|I420To' ;;
  audio_recv) echo 'PacketRecvEX|HandleRtp|HandleRtcp|Source::|Parse|MediaTick|Playout' ;;
  log_upload_names) echo 'SafeName|CharEscape|RspNotify|yol_zip' ;;
  room_texts) echo 'ProcessRecv|ProcessTransNotify|ConfigNotify|JoinFail|ErrCode|UserStatus|UpdateUser|RecvUser|JoinRoomRsp|Watch|ConnClosed|MediaCtrlJoinRoomRsp' ;;
  ws_receive) echo 'OnReceive|OnPeerClose|OnClosed|Finish|RtcTransCallBack' ;;
  http_response) echo 'http_Rsp|ParseContentRange|HandleChallenge|Head|GetRemoteInfo' ;;
  wire_rtp | wire_rtcp | wire_red) echo 'Parse|Walker|Unpadded|Decode' ;;
  wire_h264) echo 'Depacketizer' ;;
  media_recv) echo 'RecvPacket|RecvRtp|RecvRtcp|Rtcp|Tmmb|Srtp|Roc|FindBy|BySsrc|BySSRC' ;;
  esac
}

if [ $# -gt 0 ]; then
  targets=$*
else
  targets=$(sed -n 's/^parley_fuzz_target(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)
fi
build=""
for t in $targets; do build="$build ${t}_replay"; done
# shellcheck disable=SC2086
cmake --build "$dir" -j "$jobs" --target $build >"$dir/fuzz-coverage-build.log" 2>&1 || {
  cat "$dir/fuzz-coverage-build.log" >&2
  exit 1
}

prof=$dir/fuzz-coverage
rm -rf "$prof"
mkdir -p "$prof"
printf '%-18s %-58s %7s %6s\n' target file lines cover
for t in $targets; do
  bin=$dir/fuzz/${t}_replay
  LLVM_PROFILE_FILE="$prof/$t.profraw" "$bin" "fuzz/$t/corpus" >/dev/null 2>&1 || {
    echo "$t: replay failed" >&2
    exit 1
  }
  "$PROFDATA" merge -sparse "$prof/$t.profraw" -o "$prof/$t.profdata"
  # The project's shared libraries the program loads carry coverage too.
  objects=""
  for lib in $(ldd "$bin" | awk -v d="$src/$dir" 'index($3, d) == 1 {print $3}'); do
    objects="$objects -object $lib"
  done
  files=$(files_of "$t")
  # shellcheck disable=SC2086
  "$COV" report "$bin" $objects -instr-profile="$prof/$t.profdata" $files 2>/dev/null |
    awk -v t="$t" -v root="$src/" '
      /^-/ || /^Filename/ || NF < 10 { next }
      {
        f = $1; sub(root, "", f)
        # columns: regions missed cover functions missed cover lines missed cover ...
        if (f == "TOTAL") f = "(these files)"
        printf "%-18s %-58s %7d %6s\n", t, f, $8, $10
      }'
  pattern=$(funcs_of "$t")
  if [ -n "$pattern" ]; then
    # Lines of the parsing functions alone (name, lines, cover).
    # shellcheck disable=SC2086
    "$COV" report -show-functions "$bin" $objects -instr-profile="$prof/$t.profdata" $files 2>/dev/null |
      awk 'NF >= 10 && $1 != "Name" && $1 !~ /^-/ && $1 != "TOTAL" { print $1, $5, $6 }' |
      $CXXFILT | awk -v t="$t" -v pat="$pattern" '
        {
          miss = $(NF); lines = $(NF - 1); $NF = ""; $(NF - 1) = ""
          name = $0; sub(/ +$/, "", name); sub(/^[^:]*\.c(pp)?:/, "", name)
          if (name !~ pat) next
          sub(/\(.*/, "", name)
          n += lines; m += miss
        }
        END { if (n > 0) printf "%-18s %-58s %7d %5.2f%%\n", t, "(its parsing functions)", n, 100 * (n - m) / n }'
  fi
done
