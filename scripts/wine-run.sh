#!/bin/bash
# Runs one Windows program under wine64 in the project's private prefix. The
# prefix's server is expected to be running already (scripts/wine-session.sh).
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
exec /usr/lib/wine/wine64 "$@"
