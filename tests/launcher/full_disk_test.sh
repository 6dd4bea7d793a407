#!/bin/bash
# A full disk while extracting: with TEMP on a small tmpfs, an application
# larger than the space left fails with "Error, couldn't unpack file to
# target path." and the system's text, exit status 2 and no crash; the next
# launch, with space again, works and sweeps what the failed one left.
#   full_disk_test.sh BIG_EXE [x86|x64]
# Needs root (mount). Where mounting is refused, it says so and fails.
set -u
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
big=$1
arch=${2:-x64}

mnt=$(mktemp -d /tmp/onefile_full_disk.XXXXXX)
scratch=$(mktemp -d /tmp/onefile_full_disk_out.XXXXXX)
finish() {
  umount "$mnt" 2>/dev/null
  rmdir "$mnt" 2>/dev/null
  rm -rf "$scratch"
}
trap finish EXIT

if ! mount -t tmpfs -o size=4m onefile_full_disk "$mnt" 2>"$scratch/mount.err"; then
  echo "FAIL: cannot mount a 4 MiB tmpfs on $mnt ($(cat "$scratch/mount.err")): this test needs root and the right to mount"
  exit 1
fi
temp="$mnt/temp"
mkdir "$temp"
windows_temp="Z:${temp//\//\\}"
failed=0
check() {  # check DESCRIPTION CONDITION...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what"
    failed=1
  fi
}

# The launcher takes its temporary folder from TMP and TEMP, which Wine sets
# from the prefix's registry whatever the Unix environment says; a batch file
# sets them on the Windows side (and makes cmd wait for the GUI program).
windows_big="Z:${big//\//\\}"
printf '@set TMP=%s\r\n@set TEMP=%s\r\n@"%s" %%*\r\n@exit /b %%errorlevel%%\r\n' \
  "$windows_temp" "$windows_temp" "$windows_big" >"$scratch/run.bat"
run() {  # run ARGS... ; stdout, stderr and status into $scratch
  bash "$ROOT/scripts/wine-run.sh" --arch "$arch" cmd /c "Z:${scratch//\//\\}\\run.bat" "$@" \
    </dev/null >"$scratch/out" 2>"$scratch/err"
  echo $? >"$scratch/status"
}

run --exit 3
status=$(cat "$scratch/status")
err=$(cat "$scratch/err")
echo "small disk: status $status, stderr: $err"
check "status 2 on a full disk, got $status" test "$status" = 2
check "the system's text for a full disk" grep -q "^Error, couldn't unpack file to target path\. (\[Error 112\] .*)"$'\r'"\?$" "$scratch/err"
check "nothing on standard output" test ! -s "$scratch/out"
left=$(find "$temp" -mindepth 1 -maxdepth 1 -name 'onefile_*' | wc -l)
check "the failed run leaves its directory ($left found)" test "$left" = 1

mount -o remount,size=64m "$mnt"
run --exit 3
status=$(cat "$scratch/status")
echo "enough space: status $status"
check "status 3 with space again, got $status: $(cat "$scratch/err")" test "$status" = 3
left=$(find "$temp" -mindepth 1 -maxdepth 1 | wc -l)
check "the leftover is swept and nothing stays ($left entries)" test "$left" = 0

[ "$failed" = 0 ] && echo "OK: full disk reported, leftovers swept"
exit "$failed"
