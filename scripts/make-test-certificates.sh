#!/usr/bin/env bash
# Makes a throw-away certificate authority and certificates for trying TLS on 127.0.0.1, in
# DIR (created if missing). For tests and for trying things by hand; never for a site: the
# keys are unencrypted and the authority signs whatever it is asked to.
#
#   ca.pem, ca.key                 the test authority (to trust: "ca_file")
#   server.pem, server.key         for IP 127.0.0.1, signed by it (pa-sim --tls-cert/--tls-key)
#   client.pem, client.key         a client certificate signed by it ("client_cert"/"client_key")
#   expired.pem                    as server.pem, but expired a day ago (key: server.key)
#   other-name.pem                 as server.pem, but for 10.0.0.1 and pa.example (server.key)
#   untrusted.pem, untrusted.key   self-signed for 127.0.0.1: no authority vouches for it
#   client-encrypted.key           client.key under a pass phrase
set -euo pipefail
dir="${1:?usage: make-test-certificates.sh DIR}"
mkdir -p "$dir"
cd "$dir"
umask 077
curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
sign=(x509 -req -CA ca.pem -CAkey ca.key -CAcreateserial)
{
  openssl req -x509 "${curve[@]}" -keyout ca.key -out ca.pem -days 30 -subj /CN=pa4line-test-ca \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req "${curve[@]}" -keyout server.key -out server.csr -subj /CN=pa4line-test-server
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext
  openssl "${sign[@]}" -in server.csr -days 30 -extfile server.ext -out server.pem
  openssl "${sign[@]}" -in server.csr -days -1 -extfile server.ext -out expired.pem
  printf 'subjectAltName=IP:10.0.0.1,DNS:pa.example\nextendedKeyUsage=serverAuth\n' >other.ext
  openssl "${sign[@]}" -in server.csr -days 30 -extfile other.ext -out other-name.pem
  openssl req -x509 "${curve[@]}" -keyout untrusted.key -out untrusted.pem -days 30 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1
  openssl req "${curve[@]}" -keyout client.key -out client.csr -subj /CN=pa4line-test-client
  printf 'extendedKeyUsage=clientAuth\n' >client.ext
  openssl "${sign[@]}" -in client.csr -days 30 -extfile client.ext -out client.pem
  openssl pkey -in client.key -out client-encrypted.key -aes256 -passout pass:test-only
} 2>/dev/null >/dev/null || { echo "make-test-certificates: openssl failed in $dir" >&2; exit 1; }
rm -f server.csr client.csr server.ext other.ext client.ext ca.srl
