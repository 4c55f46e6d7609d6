#!/bin/sh
# make_test_certs.sh DIR [NAME...]: a throw-away CA (DIR/ca.pem) and a server
# certificate (DIR/server.pem, DIR/server.key) for the host names NAME (default
# signal.test) and 127.0.0.1, plus a second CA (DIR/other_ca.pem) that trusts
# nothing of it.
set -e
dir=$1; shift
[ -n "$dir" ] || { echo "usage: $0 DIR [NAME...]" >&2; exit 2; }
[ $# -gt 0 ] || set -- signal.test
mkdir -p "$dir"
san="IP:127.0.0.1"
for n in "$@"; do san="$san,DNS:$n"; done
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Test CA" \
  -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Other CA" \
  -keyout other_ca.key -out other_ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile ext.cnf -out server.pem 2>/dev/null
