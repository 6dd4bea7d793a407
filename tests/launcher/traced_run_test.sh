#!/bin/bash
# The packed sample traced with `strace -f`, as a debugger or tracer would run
# it: the launcher must still recognise its own parent, so the run goes
# parent -> child -> application once, exits with the application's 7, and
# makes exactly one directory, removed at the end (reading the parent's image
# through its memory failed under a tracer, and every failed check once made
# a new parent: hundreds of directories).
#   traced_run_test.sh SAMPLE_EXE [x86|x64]
set -u
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
sample=$1
arch=${2:-x64}
if ! command -v strace >/dev/null; then
  echo "FAIL: strace is not installed (scripts/install-deps.sh installs it)"
  exit 1
fi

scratch=$(mktemp -d /tmp/onefile_traced.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
temp="$scratch/temp"
mkdir "$temp"
windows_temp="Z:${temp//\//\\}"
# TMP and TEMP come from the prefix's registry whatever the Unix environment
# says; a batch file sets them on the Windows side.
printf '@set TMP=%s\r\n@set TEMP=%s\r\n@"%s" %%*\r\n@exit /b %%errorlevel%%\r\n' \
  "$windows_temp" "$windows_temp" "Z:${sample//\//\\}" >"$scratch/run.bat"

# Bounded: an endless chain of launches would otherwise never end.
timeout 300 strace -f -qq -e trace=mkdir,mkdirat -o "$scratch/trace" \
  bash "$ROOT/scripts/wine-run.sh" --arch "$arch" cmd /c "Z:${scratch//\//\\}\\run.bat" --exit 7 \
  </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?

failed=0
made=$(grep -c "mkdir[a-z]*(.*\"$temp/onefile_[^/\"]*\".* = 0\$" "$scratch/trace")
left=$(find "$temp" -mindepth 1 -maxdepth 1 | wc -l)
echo "traced run: status $status, $made target directories made, $left entries left"
[ "$status" = 7 ] || { echo "FAIL: expected status 7, got $status: $(head -c 300 "$scratch/err")"; failed=1; }
[ "$made" = 1 ] || { echo "FAIL: expected one target directory made, found $made"; failed=1; }
[ "$left" = 0 ] || { echo "FAIL: expected nothing left in the temporary folder, found $left entries"; failed=1; }
[ "$failed" = 0 ] && echo "OK: one traced run, one directory, made and removed"
exit "$failed"
