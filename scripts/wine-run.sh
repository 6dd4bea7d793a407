#!/bin/bash
# Runs one Windows program under Wine in the project's private prefix. The
# prefix's server is expected to be running already (scripts/wine-session.sh).
#   scripts/wine-run.sh [--arch x86|x64] PROGRAM [ARG...]
# x64 (the default) runs under wine64 here; x86 needs 32-bit Wine, which only
# the VM of scripts/vm-run.sh can run.
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
arch=x64
if [ "${1:-}" = "--arch" ]; then
  arch="$2"
  shift 2
fi
source "$ROOT/scripts/wine-settings.sh"
exec "$WINE_LOADER" "$@"
