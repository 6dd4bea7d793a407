#!/bin/bash
# Runs a command with a persistent wineserver for the project's private prefix,
# then stops that server (and only that one) whatever the command's outcome.
#
# The prefix's services (services.exe, winedevice.exe, ...) are started first
# with every standard stream on /dev/null: otherwise they inherit the pipes of
# the first test that runs and the test runner waits for those pipes forever.
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$WINEPREFIX"

stop_server() { /usr/lib/wine/wineserver64 -k </dev/null >/dev/null 2>&1 || true; }
trap stop_server EXIT

/usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
"$@"
