#!/usr/bin/env bash
# Usage: make_test_certificates.sh FOLDER
# A throw-away authority and a server certificate for the name localhost (and 127.0.0.1) that
# it signed, for the download tests' servers: FOLDER/authority.pem, server.pem and server.key
# (beside the files they are made from). The Linux tests run it for each server; the Windows
# tests, which cannot run it, find what their set-up made.
set -euo pipefail
folder=${1:?usage: make_test_certificates.sh FOLDER}
mkdir -p "$folder"
cd "$folder"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >server.ext
openssl req -x509 "${ec[@]}" -keyout authority.key -out authority.pem -days 2 -subj /CN=larkspire-test-authority 2>/dev/null
openssl req "${ec[@]}" -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null
openssl x509 -req -in server.csr -CA authority.pem -CAkey authority.key -CAcreateserial -days 2 -extfile server.ext \
  -out server.pem 2>/dev/null
echo "test certificates made in $folder"
