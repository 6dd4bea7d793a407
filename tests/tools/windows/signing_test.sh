#!/bin/bash
# A packed executable signed with a throw-away certificate:
#   signing_test.sh EXE LINUX_ONEFILE
# osslsigncode accepts the signature, the signed executable still runs and
# still lists its files, and one byte changed inside the payload, which the
# signature covers (in the image's sections, or after the last one), fails it.
set -u
[ $# -eq 2 ] || { echo "usage: $0 EXE LINUX_ONEFILE" >&2; exit 2; }
exe=$1 onefile=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=onefile test signer" >/dev/null 2>&1 || { echo "FAIL: openssl could not make a certificate"; exit 1; }
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "onefile test" -in "$exe" -out "$work/signed.exe" \
  >"$work/out" 2>&1 || { echo "FAIL: osslsigncode sign: $(tr '\n' ' ' <"$work/out")"; exit 1; }

osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" >"$work/out" 2>&1 ||
  fail "osslsigncode verify refuses the signed executable: $(tail -3 "$work/out" | tr '\n' ' ')"

"$root/scripts/wine-run.sh" "$work/signed.exe" signed >"$work/run" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the signed executable exits with $status"
grep -q '^plugin=\[hello from the greeter plugin\]' "$work/run" || fail "the signed executable did not run: $(tr '\n' ' ' <"$work/run")"

"$onefile" list "$exe" >"$work/unsigned.list" 2>&1 || fail "onefile list of the unsigned executable failed"
"$onefile" list "$work/signed.exe" >"$work/signed.list" 2>&1 || fail "onefile list of the signed executable failed"
cmp -s "$work/unsigned.list" "$work/signed.list" || fail "the signed executable lists other files: $(cat "$work/signed.list")"

# One bit of the payload's zstd frame, 64 bytes after its start.
offset=$(/usr/bin/python3 -c '
import sys
print(open(sys.argv[1], "rb").read().index(b"VQJ\x28\xb5\x2f\xfd") + 64)' "$work/signed.exe")
cp "$work/signed.exe" "$work/tampered.exe"
byte=$(od -An -tu1 -j "$offset" -N1 "$work/tampered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$work/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none
cmp -s "$work/signed.exe" "$work/tampered.exe" && fail "the payload byte was not changed"
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered.exe" >"$work/out" 2>&1; then
  fail "osslsigncode verify accepts an executable whose payload changed after signing"
fi

[ "$failures" -eq 0 ] || exit 1
echo "OK: signed, verified, still runs and lists; a changed payload byte breaks the signature"
