#!/bin/bash
# Runs a command with a persistent wineserver for the project's private prefix,
# then stops that server (and only that one) whatever the command's outcome.
#   scripts/wine-session.sh [--arch x86|x64] COMMAND [ARG...]
#
# The prefix's services (services.exe, winedevice.exe, ...) are started first
# with every standard stream on /dev/null: otherwise they inherit the pipes of
# the first test that runs and the test runner waits for those pipes forever.
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
arch=x64
if [ "${1:-}" = "--arch" ]; then
  arch="$2"
  shift 2
fi
source "$ROOT/scripts/wine-settings.sh"
mkdir -p "$WINEPREFIX"

# The 64-bit server serves 32-bit programs as well.
stop_server() { /usr/lib/wine/wineserver64 -k </dev/null >/dev/null 2>&1 || true; }
trap stop_server EXIT

/usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1
# The first program in a new prefix makes it, and others wait for that for a
# few minutes only. Under emulation on a loaded machine the making took
# longer: wineboot returned early, and the first tests then waited and failed
# with no output at all. A prefix is ready once a program runs in it.
for attempt in 1 2 3; do
  "$WINE_LOADER" wineboot </dev/null >/dev/null 2>&1
  "$WINE_LOADER" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 && break
done
"$@"
