#!/bin/sh
# run-sample.sh [--tls] [--srtp] [--audio-only] [--seconds N]: the main job.
# Installs the packages, builds the room server and the sample host, starts the
# room server on a loopback address of its own (port 80, and 443 with --tls),
# runs two sample hosts in one room and shows their notifications: each sees
# the other join, shows the other's test pattern (frames, size, the pattern's
# frame counter, the last frame written as an image), previews its own camera
# in its local view (reported the same way) and hears the other's tone (alice
# sends 440 Hz, bob 660 Hz); alice sees bob leave. Exit status 0 when all of
# that happened.
#
# The server's ports 80/443 need root; for another user the run goes into a
# network namespace of its own (unshare -rn, loopback brought up there).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PARLEY_SAMPLE_BUILD:-$root/build-sample}

inside=0
if [ "${1:-}" = "--inside" ]; then
  inside=1
  shift
fi
tls=0 srtp="" video=--video seconds=10
for a in "$@"; do
  case "$a" in
    --tls) tls=1 ;;
    --srtp) srtp=--srtp ;;
    --video) video=--video ;;
    --audio-only) video="" ;;
    --seconds) ;;
    [0-9]*) seconds=$a ;;
    *) echo "usage: $0 [--tls] [--srtp] [--audio-only] [--seconds N]" >&2; exit 2 ;;
  esac
done

if [ "$inside" -eq 0 ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLEY_BENCH=OFF >/dev/null
  cmake --build "$build" -j"${JOBS:-6}" --target room_server sample_host >/dev/null
  if [ "$(id -u)" -ne 0 ]; then
    if unshare -rn true 2>/dev/null; then
      exec unshare -rn sh "$0" --inside "$@"
    fi
    echo "run-sample.sh: the room server listens on port 80 (443 with --tls) of a loopback address." >&2
    echo "That needs root, or unprivileged user namespaces for 'unshare -rn'" >&2
    echo "(sysctl kernel.unprivileged_userns_clone=1). Run it as root or allow them." >&2
    exit 1
  fi
else
  ip link set lo up
fi

tmp=$(mktemp -d /tmp/parley-sample-XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

server_args=""
if [ "$tls" -eq 1 ]; then
  # A throw-away CA and a certificate for the addresses the server may take.
  sh "$root/tools/room_server/make_room_certs.sh" "$tmp"
  server_args="--cert $tmp/server.pem --key $tmp/server.key"
  export SSL_CERT_FILE="$tmp/ca.pem"
fi

# The server runs as long as its input stays open.
mkfifo "$tmp/control"
# shellcheck disable=SC2086
"$build/tools/room_server/room_server" $server_args < "$tmp/control" > "$tmp/server.log" 2>&1 &
server_pid=$!
exec 3> "$tmp/control"
address=""
i=0
while [ $i -lt 100 ] && [ -z "$address" ]; do
  address=$(sed -n 's/^{"event": "ready", "address": "\([0-9.]*\)".*/\1/p' "$tmp/server.log")
  [ -n "$address" ] || { kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; }
  i=$((i + 1))
done
if [ -z "$address" ]; then
  echo "run-sample.sh: the room server did not start:" >&2
  cat "$tmp/server.log" >&2
  exit 1
fi
echo "room server on $address (tls: $tls)"

host="$build/tools/sample_host/sample_host"
# Each host's library logs go to a folder of its own beside the build.
logs="$build/sample-logs"
mkdir -p "$logs/alice" "$logs/bob"
# The last frame each host showed of the other, as an image.
images="$build/sample-images"
mkdir -p "$images"
rm -f "$images"/*.png
tlsarg=""
[ "$tls" -eq 1 ] && tlsarg=--tls
# shellcheck disable=SC2086
"$host" --server "$address" --room sample-room --user alice --name Alice --seconds $((seconds + 3)) \
  --log-dir "$logs/alice" --tone 440 --image-dir "$images" $tlsarg $srtp $video \
  > "$tmp/alice.out" 2>&1 &
alice=$!
sleep 1
# shellcheck disable=SC2086
"$host" --server "$address" --room sample-room --user bob --name Bob --seconds "$seconds" \
  --log-dir "$logs/bob" --tone 660 --image-dir "$images" $tlsarg $srtp $video \
  > "$tmp/bob.out" 2>&1 &
bob=$!
tail -q -n +1 -f "$tmp/alice.out" "$tmp/bob.out" &
tailer=$!
wait "$bob" || true
wait "$alice" || true
sleep 0.2
kill "$tailer" 2>/dev/null || true
wait "$tailer" 2>/dev/null || true
echo '{"cmd": "quit"}' >&3
exec 3>&-

ok=1
check() {
  if ! grep -q "$2" "$tmp/$1.out"; then
    echo "missing in $1's notifications: $3"
    ok=0
  fi
}
check alice "joined room=sample-room" "alice joined the room"
check bob "joined room=sample-room" "bob joined the room"
check alice "user-joined room=sample-room user=bob" "alice saw bob join"
check bob "user-joined room=sample-room user=alice" "bob saw alice join"
check alice "user-offline room=sample-room user=bob" "alice saw bob leave"
# Media: a report with decoded frames, and the other's tone within a bin.
check alice "audio heard=6[56][0-9]Hz" "alice heard bob's 660 Hz tone"
check bob "audio heard=4[34][0-9]Hz" "bob heard alice's 440 Hz tone"
if [ -n "$video" ]; then
  check alice "video from=bob frames=[1-9][0-9]* size=[1-9][0-9]*x[1-9][0-9]* counter=[0-9]" "alice showed bob's test pattern"
  check bob "video from=alice frames=[1-9][0-9]* size=[1-9][0-9]*x[1-9][0-9]* counter=[0-9]" "bob showed alice's test pattern"
  check alice "self-view frames=[1-9][0-9]* size=[1-9][0-9]*x[1-9][0-9]* counter=[0-9]" "alice's preview showed her camera"
  check bob "self-view frames=[1-9][0-9]* size=[1-9][0-9]*x[1-9][0-9]* counter=[0-9]" "bob's preview showed his camera"
fi
# What the call cost each host: CPU milliseconds per second in the room.
for who in alice bob; do
  cpu=$(sed -n 's/.*cpu ms-per-second=\([0-9]*\).*/\1/p' "$tmp/$who.out" | tail -n 1)
  [ -n "$cpu" ] && echo "$who used $cpu ms of CPU per second of call"
done
if [ "$ok" -eq 1 ]; then
  echo "sample OK: both hosts joined, saw each other join, heard each other's tone, alice saw bob leave"
  if [ -n "$video" ]; then
    echo "each showed the other's test pattern; last frames: $images/alice-sees-bob.png, $images/bob-sees-alice.png"
    echo "each previewed its own camera; last frames: $images/alice-self.png, $images/bob-self.png"
  fi
  echo "library logs: $logs"
  exit 0
fi
echo "sample FAILED (room server log: see below)"
cut -c1-200 "$tmp/server.log"
exit 1
