#!/bin/sh
# make_http_certs.sh DIR: a throw-away CA (ca.pem) and, signed by it, an RSA
# server certificate (rsa.pem/rsa.key) and an ECDSA one (ec.pem/ec.key) for
# 127.0.0.1 and localhost, one for another host only (wrong.pem/wrong.key),
# and a client certificate (client.pem/client.key). other_ca.pem trusts none.
set -e
dir=$1
[ -n "$dir" ] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$dir" && cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Http Test CA" -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Other CA" -keyout other_ca.key -out other_ca.pem 2>/dev/null
sign() { # name keyopt san eku
  openssl req -new $2 -nodes -subj "/CN=$1" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=%s\n' "$3" "$4" > "$1.cnf"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile "$1.cnf" \
    -out "$1.pem" 2>/dev/null
}
sign rsa "-newkey rsa:2048" "IP:127.0.0.1,DNS:localhost" serverAuth
sign ec "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1" "IP:127.0.0.1,DNS:localhost" serverAuth
sign wrong "-newkey rsa:2048" "DNS:wrong.test" serverAuth
sign client "-newkey rsa:2048" "DNS:client.test" clientAuth
