#!/bin/bash
# Shows the sample application packed into one executable, then runs it.
# Called by `make demo` inside a wine session.
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
EXE="$ROOT/build/x64/examples/sample_app.exe"
ONEFILE="$ROOT/build/native/tools/onefile"

echo "== What $(basename "$EXE") carries (onefile list):"
"$ONEFILE" list "$EXE"
echo
echo "== Running it under wine64 with: \"hello world\" '' 'a\"b' --exit 7"
"$ROOT/scripts/wine-run.sh" "$EXE" "hello world" "" 'a"b' --exit 7
status=$?
echo "== Exit status: $status"
left="$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp/onefile_* 2>/dev/null | wc -l)"
echo "== Target directories left in the temp folder: $left"
