#!/bin/bash
# Writes the crypto vector table (vectors.txt) and its public keys with the
# openssl command, so that the expected values come from outside the code
# under test. The RSA private key is thrown away: only its signatures and its
# public half are kept. Run again only to change the table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

hex() { od -An -v -tx1 | tr -d ' \n'; }
field() { local text; text=$(hex <"$1"); echo "${text:--}"; }

# Messages: empty, short, exactly one and two SHA blocks' worth, and longer.
printf '' >"$scratch/m0"
printf 'abc' >"$scratch/m1"
head -c 64 /dev/zero | tr '\0' 'a' >"$scratch/m2"
head -c 128 /dev/zero | tr '\0' 'b' >"$scratch/m3"
seq 1 400 | tr '\n' ' ' | head -c 1000 >"$scratch/m4"

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$scratch/rsa.pem" 2>/dev/null
openssl pkey -in "$scratch/rsa.pem" -pubout -out "$here/rsa-public.pem"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$scratch/ec.pem" 2>/dev/null
openssl pkey -in "$scratch/ec.pem" -pubout -out "$here/ec-public.pem"

key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
iv=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf

{
  echo "# Made by make-vectors.sh with $(openssl version | cut -d' ' -f1-2). Fields in hex, '-' for none:"
  echo "# sha256 MESSAGE DIGEST | sha512 MESSAGE DIGEST | rsa-sha512 MESSAGE SIGNATURE (rsa-public.pem)"
  echo "# aes-256-cbc KEY IV PLAINTEXT CIPHERTEXT (PKCS #7 padding)"
  for m in m0 m1 m2 m3 m4; do
    echo "sha256 $(field "$scratch/$m") $(openssl dgst -sha256 -binary "$scratch/$m" | hex)"
    echo "sha512 $(field "$scratch/$m") $(openssl dgst -sha512 -binary "$scratch/$m" | hex)"
  done
  for m in m1 m4; do
    openssl dgst -sha512 -sign "$scratch/rsa.pem" -out "$scratch/$m.sig" "$scratch/$m"
    echo "rsa-sha512 $(field "$scratch/$m") $(hex <"$scratch/$m.sig")"
  done
  for length in 1 15 16 17 20 64 1000; do
    head -c "$length" "$scratch/m4" >"$scratch/p"
    openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$scratch/p" -out "$scratch/c"
    echo "aes-256-cbc $key $iv $(field "$scratch/p") $(hex <"$scratch/c")"
  done
} >"$here/vectors.txt"
