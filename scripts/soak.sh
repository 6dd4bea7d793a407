#!/bin/bash
# One large run, outside the suite: an application whose payload is above
# 2.5 GiB (the test application and SOAK_MIB MiB of noise, packed at level 1),
# packed by onefile, run under Wine, listed and extracted by onefile. It
# prints the peak resident memory of each step, and checks that the biggest
# file arrives whole (compared byte for byte with the original) where the
# launcher extracts it and where onefile extract writes it. The launcher's
# parent is measured on a payload of 100 MiB too: its memory must not grow
# with the payload.
#
# SOAK_ARCH=x64 (the default, `make soak`) runs inside a wine session.
# SOAK_ARCH=x86 (`make soak-x86`) runs on this machine, outside any session:
# only the two runs of the executables go into the VM of scripts/vm-run.sh
# (`soak.sh --runs WORK`), while the noise, the packing and onefile stay
# here, where they are ten times faster than under emulation.
# Needs about four times SOAK_MIB of free space in TMPDIR and in the Wine
# prefix (build/), and a few minutes (x86: see the README).
set -eu
SOAK_ARCH="${SOAK_ARCH:-x64}"
if [ "$SOAK_ARCH" = x86 ]; then
  arch=x86 ROOT="$(cd "$(dirname "$0")/.." && pwd)"
  . "$ROOT/scripts/wine-settings.sh"
  # The VM sees this tree at its own path, but not this machine's /tmp.
  # (Not inside the VM: Wine finds its server through TMPDIR.)
  mkdir -p "$ROOT/build/soak" "$WINEPREFIX"
  [ "${1:-}" = --runs ] || export TMPDIR="$ROOT/build/soak"
fi
. "$(dirname "$0")/measure.sh"

# start_run EXE: runs EXE in the background, its output in $WORK/run.out and
# the launcher's peak memory in $WORK/run.peak. The application reports,
# then waits until $WORK/done exists.
start_run() {
  rm -f "$WORK/done" "$WORK/run.peak"
  /usr/bin/time -f %M -o "$WORK/run.peak" "$ROOT/scripts/wine-run.sh" --arch "$SOAK_ARCH" "$1" \
    --wait-for "Z:${WORK//\//\\}\\done" >"$WORK/run.out" 2>&1 &
}

# run_and_compare EXE ORIGINAL: runs EXE; while the application waits,
# compares its biggest extracted file with ORIGINAL ($run_whole: yes or no),
# then lets it end. The run must end with status 0 and leave no directory
# behind. Sets $run_ms and $run_kib.
run_and_compare() {
  local exe=$1 original=$2 status start runner biggest
  ls -d "$WINE_TEMP"/onefile_* >/dev/null 2>&1 && { echo "soak: $WINE_TEMP holds a directory already" >&2; exit 1; }
  start=$(now_ms)
  : >"$WORK/run.out"
  start_run "$exe"
  runner=$!
  until grep -q '^dll_path=' "$WORK/run.out" 2>/dev/null; do
    kill -0 "$runner" 2>/dev/null || break
    sleep 1
  done
  biggest=$(find "$WINE_TEMP"/onefile_* -type f -printf '%s %p\n' 2>/dev/null | sort -n | tail -1 | cut -d' ' -f2-)
  run_whole=no
  [ -n "$biggest" ] && cmp -s "$biggest" "$original" && run_whole=yes
  touch "$WORK/done"
  status=0
  wait "$runner" || status=$?
  run_ms=$(( $(now_ms) - start ))
  run_kib=$(tail -1 "$WORK/run.peak")
  [ "$status" -eq 0 ] || { echo "soak: $exe ended with status $status: $(head -c 2000 "$WORK/run.out")" >&2; exit 1; }
  if ls -d "$WINE_TEMP"/onefile_* >/dev/null 2>&1; then echo "soak: $exe left its directory behind" >&2; exit 1; fi
}

# runs: both executables of $WORK, each run and compared; the figures go to
# $WORK/runs, which the packing side reads.
runs() {
  run_and_compare "$WORK/large.exe" "$WORK/files/models/weights.bin"
  echo "large_run_ms=$run_ms large_run_kib=$run_kib large_whole=$run_whole" >"$WORK/runs"
  run_and_compare "$WORK/small.exe" "$WORK/small/data/noise.bin"
  echo "small_run_kib=$run_kib small_whole=$run_whole" >>"$WORK/runs"
}

if [ "${1:-}" = --runs ]; then
  WORK=$2
  runs
  exit 0
fi

APP="$ROOT/build/$SOAK_ARCH/tests/fixtures/test_app/test_app.dll"
SOAK_MIB="${SOAK_MIB:-2700}"
[ -f "$APP" ] || { echo "soak: no $APP: run make build first" >&2; exit 1; }
make_work soak

# free_mib DIR: the space left where DIR lies.
free_mib() { df -Pm "$1" | awk 'NR == 2 {print $4}'; }
for place in "$WORK" "$WINEPREFIX"; do
  if [ "$(free_mib "$place")" -lt $((SOAK_MIB * 4)) ]; then
    echo "soak: $place has $(free_mib "$place") MiB free, less than the $((SOAK_MIB * 4)) MiB this run needs" >&2
    exit 1
  fi
done

# The application: one big file (the biggest), a middle one, many small ones.
mkdir -p "$WORK/files/models" "$WORK/files/assets" "$WORK/small/data"
head -c $(( (SOAK_MIB - 128) * 1048576 )) /dev/urandom > "$WORK/files/models/weights.bin"
head -c $(( 128 * 1048576 - 65536 )) /dev/urandom > "$WORK/files/assets/textures.bin"
for i in $(seq 64); do head -c 1024 /dev/urandom > "$WORK/files/assets/part_$i.bin"; done
head -c $(( 100 * 1048576 )) /dev/urandom > "$WORK/small/data/noise.bin"
cp "$APP" "$WORK/test_app.dll"

echo "== Packing $SOAK_MIB MiB of noise with the test application (level 1, $SOAK_ARCH)"
measured build "$ONEFILE" build "$WORK/test_app.dll" "$WORK/files" -o "$WORK/large.exe" --arch "$SOAK_ARCH" \
  --level 1 --launcher-images "$LAUNCHER_IMAGES"
"$ONEFILE" build "$WORK/test_app.dll" "$WORK/small" -o "$WORK/small.exe" --arch "$SOAK_ARCH" --level 1 \
  --layout appended --launcher-images "$LAUNCHER_IMAGES"
exe_bytes=$(stat -c %s "$WORK/large.exe")

echo "== Running them under Wine, $SOAK_ARCH (each application waits while its biggest file is compared)"
if [ "$SOAK_ARCH" = x64 ]; then
  runs
else
  VM_TIMEOUT=5400 bash "$ROOT/scripts/vm-run.sh" bash "$ROOT/scripts/wine-session.sh" --arch x86 \
    env SOAK_ARCH=x86 bash "$ROOT/scripts/soak.sh" --runs "$WORK"
fi
. "$WORK/runs"

echo "== onefile list and extract"
measured list "$ONEFILE" list "$WORK/large.exe" >"$WORK/listing"
measured extract "$ONEFILE" extract "$WORK/large.exe" "$WORK/out"
extract_whole=no
cmp -s "$WORK/out/models/weights.bin" "$WORK/files/models/weights.bin" && extract_whole=yes

echo
printf '%-48s %14s\n' figure value
printf '%-48s %14d\n' "executable (bytes)" "$exe_bytes" \
  "onefile build, large run, peak resident (KiB)" "$build_kib" "onefile build, large run (ms)" "$build_ms" \
  "launcher run, $SOAK_ARCH, parent peak resident (KiB)" "$large_run_kib" "launcher run (ms)" "$large_run_ms" \
  "launcher run, 100 MiB payload, peak (KiB)" "$small_run_kib" \
  "onefile list peak resident (KiB)" "$list_kib" "onefile list (ms)" "$list_ms" \
  "onefile extract peak resident (KiB)" "$extract_kib" "onefile extract (ms)" "$extract_ms"
echo "files listed: $(wc -l <"$WORK/listing")"
echo
status=0
for pair in "launcher:$large_whole" "launcher_on_100_MiB:$small_whole" "onefile_extract:$extract_whole"; do
  if [ "${pair#*:}" = yes ]; then echo "OK: $(echo "${pair%%:*}" | tr _ ' ') wrote the biggest file whole"
  else echo "FAIL: ${pair%%:*}: the biggest file differs from the original"; status=1; fi
done
exit $status
