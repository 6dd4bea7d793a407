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
trap '[ -n "${KEEP_TRACE:-}" ] || rm -rf "$scratch"' EXIT
temp="$scratch/temp"
mkdir "$temp"
windows_temp="Z:${temp//\//\\}"
# TMP and TEMP come from the prefix's registry whatever the Unix environment
# says; a batch file sets them on the Windows side.
printf '@set TMP=%s\r\n@set TEMP=%s\r\n@"%s" %%*\r\n@exit /b %%errorlevel%%\r\n' \
  "$windows_temp" "$windows_temp" "Z:${sample//\//\\}" >"$scratch/run.bat"

# Wine makes directories in its server, which strace does not follow: the
# temporary folder is watched with inotify instead, from before the start.
/usr/bin/python3 - "$temp" "$scratch/made" <<'PY' &
import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init()
IN_CREATE, IN_ISDIR = 0x100, 0x40000000
libc.inotify_add_watch(fd, sys.argv[1].encode(), IN_CREATE)
open(sys.argv[2] + ".ready", "w").close()
with open(sys.argv[2], "a") as made:
    while True:
        data = os.read(fd, 65536)
        at = 0
        while at < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
            if mask & IN_ISDIR and name.startswith("onefile_"):
                made.write(name + "\n")
                made.flush()
            at += 16 + length
PY
watcher=$!
for _ in $(seq 100); do [ -e "$scratch/made.ready" ] && break; sleep 0.1; done

# Bounded: an endless chain of launches would otherwise never end.
timeout 300 strace -f -qq -o /dev/null \
  bash "$ROOT/scripts/wine-run.sh" --arch "$arch" cmd /c "Z:${scratch//\//\\}\\run.bat" --exit 7 \
  </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?
sleep 0.5
kill "$watcher"
wait "$watcher" 2>/dev/null

failed=0
made=$(sort -u "$scratch/made" 2>/dev/null | wc -l)
left=$(find "$temp" -mindepth 1 -maxdepth 1 | wc -l)
echo "traced run: status $status, $made target directories made, $left entries left"
[ "$status" = 7 ] || { echo "FAIL: expected status 7, got $status: $(head -c 300 "$scratch/err")"; failed=1; }
[ "$made" = 1 ] || { echo "FAIL: expected one target directory made, found $made"; failed=1; }
[ "$left" = 0 ] || { echo "FAIL: expected nothing left in the temporary folder, found $left entries"; failed=1; }
[ "$failed" = 0 ] && echo "OK: one traced run, one directory, made and removed"
exit "$failed"
