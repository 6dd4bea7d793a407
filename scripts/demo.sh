#!/bin/bash
# Shows the sample application packed into one executable, then runs it.
# Called by `make demo` inside a wine session: for x64 under wine64 here, for
# x86 (the shipped build) under 32-bit Wine inside the VM.
#   scripts/demo.sh [x64|x86]
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
arch="${1:-x64}"
EXE="$ROOT/build/$arch/examples/sample_app.exe"
ONEFILE="$ROOT/build/native/tools/onefile"

if [ "$arch" = x64 ]; then
  echo "== What $(basename "$EXE") carries (onefile list):"
  "$ONEFILE" list "$EXE"
  echo
fi
echo "== Running the $arch build with: \"hello world\" '' 'a\"b' --exit 7"
"$ROOT/scripts/wine-run.sh" --arch "$arch" "$EXE" "hello world" "" 'a"b' --exit 7
status=$?
echo "== Exit status: $status"
left="$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp/onefile_* 2>/dev/null | wc -l)"
echo "== Target directories left in the temp folder: $left"
