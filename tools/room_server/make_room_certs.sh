#!/bin/sh
# make_room_certs.sh DIR: a throw-away CA (DIR/ca.pem) and a certificate for
# the room server (DIR/server.pem, DIR/server.key) valid for every loopback
# address the server may take (127.0.0.1 to 127.0.0.64).
set -eu
dir=$1
mkdir -p "$dir"
san="IP:127.0.0.1"
n=2
while [ $n -le 64 ]; do san="$san,IP:127.0.0.$n"; n=$((n + 1)); done
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Room server CA" -keyout "$dir/ca.key" \
  -out "$dir/ca.pem" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=room server" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$dir/ext.cnf"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
  -extfile "$dir/ext.cnf" -out "$dir/server.pem" 2>/dev/null
