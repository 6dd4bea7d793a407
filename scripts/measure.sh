# What scripts/benchmark.sh and scripts/soak.sh share, sourced by both: where
# things are, a work folder removed at exit, and wall-time and peak-memory
# measures. Needs a wine session (WINEPREFIX) and GNU time (/usr/bin/time).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ONEFILE="$ROOT/build/native/tools/onefile"
LAUNCHER_IMAGES="$ROOT/build"
WINE_TEMP="$WINEPREFIX/drive_c/users/$(id -un)/Temp"

# make_work NAME: a fresh folder in TMPDIR as $WORK, removed at exit.
make_work() {
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/onefile_$1.XXXXXX")"
  trap 'rm -rf "$WORK"' EXIT
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# measured NAME CMD...: runs CMD, keeping its peak resident KiB in $NAME_kib
# and its wall time in $NAME_ms.
measured() {
  local name=$1 start
  shift
  start=$(now_ms)
  /usr/bin/time -f %M -o "$WORK/peak" "$@"
  eval "${name}_ms=$(( $(now_ms) - start ))"
  eval "${name}_kib=$(tail -1 "$WORK/peak")"
}
