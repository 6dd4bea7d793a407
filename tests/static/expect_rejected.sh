#!/usr/bin/env bash
# Shows that check_pe.sh can fail: runs it on binaries it must reject and
# passes only when it exits 1 with a FAIL line for every pattern given.
#
#   expect_rejected.sh ARCH EXE DLL PATTERN...   (extended regexes, one per FAIL line)
set -u
[ $# -ge 4 ] || { echo "usage: $0 ARCH EXE DLL PATTERN..." >&2; exit 2; }
out=$(bash "$(dirname "$0")/check_pe.sh" "$1" "$2" "$3")
status=$?
printf '%s\n' "$out"
shift 3
ok=true
[ "$status" -eq 1 ] || { echo "expected exit status 1, found $status"; ok=false; }
for pattern in "$@"; do
  grep -Eq "^FAIL: .*$pattern" <<<"$out" || { echo "expected a FAIL line matching: $pattern"; ok=false; }
done
$ok
