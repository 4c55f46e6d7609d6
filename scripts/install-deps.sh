#!/bin/sh
# Installs every Debian package the build and the tests need. Quiet and quick
# when all of them are there already.
set -eu
PKGS="cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
libwebsockets-dev libcurl4-openssl-dev libssl-dev openssl zlib1g-dev libminizip-dev libsrtp2-dev \
python3 python3-websockets dnsmasq-base jq locales clang libclang-rt-14-dev libcjson-dev binutils ca-certificates \
libopus-dev libopenh264-dev libyuv-dev nginx-light tshark imagemagick unzip iproute2"
missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q >/dev/null
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing >/dev/null
