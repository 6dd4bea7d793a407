#!/bin/bash
# One large run, outside the suite: an application whose payload is above
# 2.5 GiB (the test application and SOAK_MIB MiB of noise, packed at level 1),
# packed by onefile, run under wine64, listed and extracted by onefile. It
# prints the peak resident memory of each step, and checks that the biggest
# file arrives whole (its SHA-256) where the launcher extracts it and where
# onefile extract writes it. The launcher's parent is measured on a payload
# of 100 MiB too: its memory must not grow with the payload.
#
# Run through `make soak` (or `make bench`), inside a wine session. Needs
# about four times SOAK_MIB of free space in TMPDIR and in the Wine prefix
# (build/), and a few minutes.
set -eu
. "$(dirname "$0")/measure.sh"
APP="$ROOT/build/x64/tests/fixtures/test_app/test_app.dll"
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

sha() { sha256sum "$1" | cut -d' ' -f1; }

# The application: one big file (the biggest), a middle one, many small ones.
mkdir -p "$WORK/files/models" "$WORK/files/assets" "$WORK/small/data"
head -c $(( (SOAK_MIB - 128) * 1048576 )) /dev/urandom > "$WORK/files/models/weights.bin"
head -c $(( 128 * 1048576 - 65536 )) /dev/urandom > "$WORK/files/assets/textures.bin"
for i in $(seq 64); do head -c 1024 /dev/urandom > "$WORK/files/assets/part_$i.bin"; done
head -c $(( 100 * 1048576 )) /dev/urandom > "$WORK/small/data/noise.bin"
cp "$APP" "$WORK/test_app.dll"
want=$(sha "$WORK/files/models/weights.bin")

echo "== Packing $SOAK_MIB MiB of noise with the test application (level 1, x64)"
measured build "$ONEFILE" build "$WORK/test_app.dll" "$WORK/files" -o "$WORK/large.exe" --arch x64 --level 1 \
  --launcher-images "$LAUNCHER_IMAGES"
"$ONEFILE" build "$WORK/test_app.dll" "$WORK/small" -o "$WORK/small.exe" --arch x64 --level 1 --layout appended \
  --launcher-images "$LAUNCHER_IMAGES"
exe_bytes=$(stat -c %s "$WORK/large.exe")
rm -rf "$WORK/files" "$WORK/small"

# run_and_hash EXE: runs EXE under wine64; while the application sleeps,
# hashes its biggest extracted file into $got_run. The run must end with
# status 0 and leave no directory behind.
run_and_hash() {
  local exe=$1 status start
  ls -d "$WINE_TEMP"/onefile_* >/dev/null 2>&1 && { echo "soak: $WINE_TEMP holds a directory already" >&2; exit 1; }
  start=$(now_ms)
  /usr/bin/time -f %M -o "$WORK/run.peak" "$ROOT/scripts/wine-run.sh" "$exe" --sleep 60000 >"$WORK/run.out" 2>&1 &
  local runner=$!
  until grep -q '^dll_path=' "$WORK/run.out" 2>/dev/null; do
    kill -0 "$runner" 2>/dev/null || break
    sleep 1
  done
  local biggest
  biggest=$(find "$WINE_TEMP"/onefile_* -type f -printf '%s %p\n' 2>/dev/null | sort -n | tail -1 | cut -d' ' -f2-)
  got_run=$([ -n "$biggest" ] && sha "$biggest" || echo none)
  status=0
  wait "$runner" || status=$?
  run_ms=$(( $(now_ms) - start ))
  run_kib=$(tail -1 "$WORK/run.peak")
  [ "$status" -eq 0 ] || { echo "soak: $exe ended with status $status: $(head -c 2000 "$WORK/run.out")" >&2; exit 1; }
  if ls -d "$WINE_TEMP"/onefile_* >/dev/null 2>&1; then echo "soak: $exe left its directory behind" >&2; exit 1; fi
}

echo "== Running it under wine64 (the application sleeps 60 s while its biggest file is hashed)"
run_and_hash "$WORK/large.exe"
large_run_ms=$run_ms large_run_kib=$run_kib large_got=$got_run
run_and_hash "$WORK/small.exe"
small_run_kib=$run_kib

echo "== onefile list and extract"
measured list "$ONEFILE" list "$WORK/large.exe" >"$WORK/listing"
measured extract "$ONEFILE" extract "$WORK/large.exe" "$WORK/out"
extract_got=$(sha "$WORK/out/models/weights.bin")

echo
printf '%-48s %14s\n' figure value
printf '%-48s %14d\n' "executable (bytes)" "$exe_bytes" \
  "onefile build, large run, peak resident (KiB)" "$build_kib" "onefile build, large run (ms)" "$build_ms" \
  "launcher run, wine64, parent peak resident (KiB)" "$large_run_kib" "launcher run incl. 60 s sleep (ms)" "$large_run_ms" \
  "launcher run, 100 MiB payload, peak (KiB)" "$small_run_kib" \
  "onefile list peak resident (KiB)" "$list_kib" "onefile list (ms)" "$list_ms" \
  "onefile extract peak resident (KiB)" "$extract_kib" "onefile extract (ms)" "$extract_ms"
echo "files listed: $(wc -l <"$WORK/listing")"
echo
status=0
for pair in "launcher:$large_got" "onefile_extract:$extract_got"; do
  if [ "${pair#*:}" = "$want" ]; then echo "OK: $(echo "${pair%%:*}" | tr _ ' ') wrote the biggest file whole ($want)"
  else echo "FAIL: ${pair%%:*}: SHA-256 ${pair#*:}, want $want"; status=1; fi
done
exit $status
