#!/bin/sh
# Makes the certificates of the updater's loopback tests in the folder $1: a CA (ca.pem, the
# file the test build of the updater trusts), a server certificate for 127.0.0.1 and localhost
# (server.pem/server.key) and one for another name only (other.pem/other.key), both signed by
# the CA. Written into a fresh folder and renamed into place, so readers never see half a set.
set -eu
out=$1
parent=$(dirname "$out")
mkdir -p "$parent"
parent=$(cd "$parent" && pwd)
out="$parent/$(basename "$out")"
work=$(mktemp -d "$parent/.test-ca-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quillbrook DRC test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem 2>/dev/null

leaf() {  # name, subjectAltName
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
leaf server "IP:127.0.0.1,DNS:localhost"
leaf other "DNS:other.invalid"
rm -f ca.key ./*.csr ./*.ext ./*.srl

rm -rf "$out.old"
[ -d "$out" ] && mv "$out" "$out.old"
mv "$work" "$out"
rm -rf "$out.old"
trap - EXIT
