#!/bin/bash
# Measures the launcher and onefile against native tools on a real
# application tree, side by side in one run, and prints the figures as
# `RATIO <name> <value>` lines after the raw times (median of RUNS runs).
#
# The large application is the x86-64 PE DLL folder that Debian's wine64
# installs (CORPUS, 694 files, 638 MB) with the sample DLL as first entry,
# packed at level 3 (LEVEL). The small one is the sample application.
# onefile writes the executables itself: no cross toolchain is needed.
# Run through `make bench`, inside a wine session; needs a few minutes
# of a quiet 2-core machine and 2 GB of free space in TMPDIR.
set -eu
. "$(dirname "$0")/measure.sh"
X64="$ROOT/build/x64"
SAMPLE="$X64/examples/sample"
CORPUS="${CORPUS:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}"
LEVEL="${LEVEL:-3}"
RUNS="${RUNS:-3}"

make_work benchmark

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk "BEGIN{printf \"%.2f\", $1/($2 > 0 ? $2 : 1)}"; }

# time_ms CMD...: wall time of one run in milliseconds.
time_ms() {
  local start
  start=$(now_ms)
  "$@" >/dev/null
  echo $(( $(now_ms) - start ))
}

# median_ms CMD...: the median of RUNS wall times, after one warm-up run.
median_ms() {
  "$@" >/dev/null
  for _ in $(seq "$RUNS"); do time_ms "$@"; done | median
}

# cached_starts DIR RUN: the median first start of RUN (DIR removed before
# each, outside the timing) in $first_ms, then the median second start in
# $second_ms; DIR is removed at the end.
cached_starts() {
  local dir=$1 run=$2
  rm -rf "$dir"
  "$run" >/dev/null
  for _ in $(seq "$RUNS"); do rm -rf "$dir"; time_ms "$run"; done > "$WORK/first_starts"
  first_ms=$(median < "$WORK/first_starts")
  second_ms=$(median_ms "$run")
  rm -rf "$dir"
}

# --- The cached mode on many small files: 200 folders (MANY_FOLDERS) of 100
# modules of up to 2 KB each, a tree shaped like an interpreter's library.
# Its second start reads the record and the folders' listings; the first
# extracts. The sample's own files come along, so that the application runs
# as in the small sample's start.
MANY_FOLDERS="${MANY_FOLDERS:-200}"
many_tree() {
  local folder file
  mkdir -p "$WORK/many"
  cp -r "$SAMPLE/files/." "$WORK/many/"
  for folder in $(seq -w "$MANY_FOLDERS"); do
    mkdir -p "$WORK/many/pkg_$folder"
    for file in $(seq -w 100); do
      printf 'module %s of package %s\n%*s\n' "$file" "$folder" $((10#$file * 20)) '' > "$WORK/many/pkg_$folder/mod_$file.py"
    done
  done
}
MANY_DIR="$WINE_TEMP/bench_many"
many_run() { "$ROOT/scripts/wine-run.sh" "$WORK/many.exe"; }
measure_cached_many() {
  many_tree
  "$ONEFILE" build "$SAMPLE/sample_app.dll" "$WORK/many" -o "$WORK/many.exe" --arch x64 --level "$LEVEL" \
    --launcher-images "$LAUNCHER_IMAGES" --target-dir '{TEMP}\bench_many'
  rm -rf "$MANY_DIR"
  many_first_ms=$(time_ms many_run)
  many_start_ms=$(median_ms many_run)
  rm -rf "$MANY_DIR"
}
small_run() { "$ROOT/scripts/wine-run.sh" "$X64/examples/sample_app.exe"; }
host_run() { "$ROOT/scripts/wine-run.sh" "$X64/tests/dll_host.exe" "$SAMPLE/sample_app.dll"; }

# --- The sample in the cached mode: its first start extracts; its second
# finds the directory whole and runs the DLL in the launcher's own process,
# against the plain host of the same DLL.
SAMPLE_CACHED_DIR="$WINE_TEMP/bench_sample_cached"
sample_cached_run() { "$ROOT/scripts/wine-run.sh" "$WORK/sample_cached.exe"; }
measure_cached_sample() {
  "$ONEFILE" build "$SAMPLE/sample_app.dll" "$SAMPLE/files" -o "$WORK/sample_cached.exe" --arch x64 \
    --launcher-images "$LAUNCHER_IMAGES" --target-dir '{TEMP}\bench_sample_cached'
  cached_starts "$SAMPLE_CACHED_DIR" sample_cached_run
  sample_cached_first_ms=$first_ms
  sample_cached_ms=$second_ms
}

# BENCH_ONLY=cached_many: that ratio alone, in a few minutes.
if [ "${BENCH_ONLY:-}" = cached_many ]; then
  echo "== The cached mode on $((MANY_FOLDERS * 100)) small files, median of $RUNS"
  measure_cached_many
  small_ms=$(median_ms small_run)
  printf '%-40s %10d\n' "sample_app.exe whole run (ms)" "$small_ms" "20,000 files cached, first start (ms)" \
    "$many_first_ms" "20,000 files cached, second start (ms)" "$many_start_ms"
  echo "RATIO cached_many_vs_small $(ratio "$many_start_ms" "$small_ms")"
  exit 0
fi

# BENCH_ONLY=cached_start: the sample's cached starts against its plain host.
if [ "${BENCH_ONLY:-}" = cached_start ]; then
  echo "== The sample in the cached mode, median of $RUNS"
  measure_cached_sample
  host_ms=$(median_ms host_run)
  small_ms=$(median_ms small_run)
  printf '%-40s %10d\n' "sample_app.exe whole run (ms)" "$small_ms" "plain DLL host run (ms)" "$host_ms" \
    "sample cached, first start (ms)" "$sample_cached_first_ms" "sample cached, second start (ms)" "$sample_cached_ms"
  echo "RATIO cached_start_vs_plain $(ratio "$sample_cached_ms" "$host_ms")"
  echo "RATIO cached_sample_first_vs_small $(ratio "$sample_cached_first_ms" "$small_ms")"
  exit 0
fi

[ -d "$CORPUS" ] || { echo "benchmark: no application tree at $CORPUS (install wine64, or set CORPUS)" >&2; exit 1; }
input_bytes=$(du -cb "$SAMPLE/sample_app.dll" "$CORPUS" | tail -1 | cut -f1)
echo "== Application: $SAMPLE/sample_app.dll + $CORPUS ($((input_bytes / 1048576)) MiB), level $LEVEL, median of $RUNS"

# --- Packing: onefile build against zstd on all cores, same level and window.
tar -C "$CORPUS" -cf "$WORK/corpus.tar" .
cp "$SAMPLE/sample_app.dll" "$WORK/sample_app.dll"
# Kept as words, not only as a function: GNU time runs programs, not functions.
pack_words=("$ONEFILE" build "$WORK/sample_app.dll" "$CORPUS" -o "$WORK/large.exe" --arch x64 --level "$LEVEL"
  --launcher-images "$LAUNCHER_IMAGES")
pack() { "${pack_words[@]}"; }
pack_ms=$(median_ms pack)
measured pack_peak "${pack_words[@]}" >/dev/null
"$ONEFILE" payload "$WORK/sample_app.dll" "$CORPUS" -o "$WORK/large.payload" --arch x64 --level "$LEVEL"
payload_bytes=$(stat -c %s "$WORK/large.payload")
# The frame on its own, for the native decoder: drop the magic and the trailer.
tail -c +4 "$WORK/large.payload" | head -c $((payload_bytes - 16)) > "$WORK/frame.zst"
window_bytes=$(zstd -lv "$WORK/frame.zst" 2>/dev/null | sed -n 's/.*Window Size:.*(\([0-9]*\) B).*/\1/p')
# The small application at the default level 19: what packing costs when
# the encoder's tables are sized for a small archive.
small_pack() { "$ONEFILE" build "$SAMPLE/sample_app.dll" "$SAMPLE/files" -o "$WORK/small.exe" --arch x64 --launcher-images "$LAUNCHER_IMAGES"; }
small_pack_ms=$(median_ms small_pack)
zstd_pack() { zstd -q -f -T0 -"$LEVEL" --long=27 "$WORK/corpus.tar" -o "$WORK/corpus.tar.zst"; }
zstd_pack_ms=$(median_ms zstd_pack)
exe_bytes=$(stat -c %s "$WORK/large.exe")
zstd_bytes=$(stat -c %s "$WORK/corpus.tar.zst")

# --- Native bounds: decode only, and decode + unpack + remove.
decode_only() { zstd -q -d --long=27 -c "$WORK/frame.zst" >/dev/null; }
decode_ms=$(median_ms decode_only)
native_run() {
  mkdir "$WORK/native"
  zstd -q -d --long=27 -c "$WORK/corpus.tar.zst" | tar -x -C "$WORK/native"
  rm -rf "$WORK/native"
}
native_run_ms=$(median_ms native_run)

# --- The launcher under wine64: the whole run, and its two heavy phases
# timed inside by the launcher's own code.
launcher_run() { "$ROOT/scripts/wine-run.sh" "$WORK/large.exe"; }
run_ms=$(median_ms launcher_run)
if ls -d "$WINE_TEMP"/onefile_* >/dev/null 2>&1; then echo "benchmark: a run left its directory behind" >&2; exit 1; fi
phases() { "$ROOT/scripts/wine-run.sh" "$X64/tests/extraction_timer.exe" 'Z:'"$WORK/large.payload" 'C:\users\'"$(id -un)"'\Temp\bench_target'; }
phases >/dev/null
for _ in $(seq "$RUNS"); do phases | tr -d '\r'; done > "$WORK/phases"
extract_ms=$(awk '$1 == "extract_ms" {print $2}' "$WORK/phases" | median)
cleanup_ms=$(awk '$1 == "cleanup_ms" {print $2}' "$WORK/phases" | median)

# --- The cached mode: the same payload with a --target-dir that names one
# directory. The first start extracts (the directory removed before each
# run, outside the timing); the second finds everything in place.
CACHED_DIR="$WINE_TEMP/bench_cached"
"$ONEFILE" build --payload "$WORK/large.payload" -o "$WORK/cached.exe" --arch x64 --launcher-images "$LAUNCHER_IMAGES" \
  --target-dir '{TEMP}\bench_cached'
cached_run() { "$ROOT/scripts/wine-run.sh" "$WORK/cached.exe"; }
cached_starts "$CACHED_DIR" cached_run
cached_first_ms=$first_ms
cached_start_ms=$second_ms
measure_cached_many
measure_cached_sample

# --- Start-up of the small application against a plain host of its DLL.
small_ms=$(median_ms small_run)
host_ms=$(median_ms host_run)

# --- Start-up of the small console program packed: by default from its one
# folder (a later start: the warm-up run extracts), and with a per-run
# template; against the same program started directly, and against a parent
# that only starts it and waits (the floor of any launcher of a program).
PROGRAM="$X64/tests/fixtures/test_program_console/test_program.exe"
PROGRAM_FOLDER="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/onefile/bench_program"
rm -rf "$PROGRAM_FOLDER"
"$ONEFILE" build "$PROGRAM" "$X64/tests/fixtures/program_files" -o "$WORK/program.exe" --launcher-images "$LAUNCHER_IMAGES" \
  --product bench_program >/dev/null
"$ONEFILE" build "$PROGRAM" "$X64/tests/fixtures/program_files" -o "$WORK/program_per_run.exe" \
  --launcher-images "$LAUNCHER_IMAGES" --target-dir '{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}' >/dev/null 2>&1
program_run() { "$ROOT/scripts/wine-run.sh" "$WORK/program.exe" --data; }
per_run_program_run() { "$ROOT/scripts/wine-run.sh" "$WORK/program_per_run.exe" --data; }
plain_program_run() { "$ROOT/scripts/wine-run.sh" "$PROGRAM" --data; }
minimal_parent_run() { "$ROOT/scripts/wine-run.sh" "$X64/tests/minimal_parent.exe" "Z:$PROGRAM" --data; }
program_ms=$(median_ms program_run)
[ -f "$PROGRAM_FOLDER/test_program.exe" ] || { echo "benchmark: the program did not run from $PROGRAM_FOLDER" >&2; exit 1; }
per_run_program_ms=$(median_ms per_run_program_run)
plain_program_ms=$(median_ms plain_program_run)
minimal_parent_ms=$(median_ms minimal_parent_run)
rm -rf "$PROGRAM_FOLDER"

# --- onefile extract (native) against zstd | tar.
onefile_extract() { rm -rf "$WORK/out"; "$ONEFILE" extract "$WORK/large.payload" "$WORK/out"; rm -rf "$WORK/out"; }
onefile_extract_ms=$(median_ms onefile_extract)
rm -rf "$WORK/out"
measured onefile_peak "$ONEFILE" extract "$WORK/large.payload" "$WORK/out" >/dev/null
rm -rf "$WORK/out"
measured native_peak zstd -q -d --long=27 -c "$WORK/corpus.tar.zst" >/dev/null

echo
printf '%-40s %10s\n' figure value
printf '%-40s %10d\n' "onefile build (ms)" "$pack_ms" "zstd -T0 -$LEVEL --long=27 on a tar (ms)" "$zstd_pack_ms"
printf '%-40s %10d\n' "onefile build peak resident (KiB)" "$pack_peak_kib"
printf '%-40s %10d\n' "onefile build, sample, level 19 (ms)" "$small_pack_ms"
printf '%-40s %10d\n' "executable (bytes)" "$exe_bytes" "payload (bytes)" "$payload_bytes" "zstd output (bytes)" "$zstd_bytes"
printf '%-40s %10d\n' "payload window (bytes)" "$window_bytes"
printf '%-40s %10d\n' "native decode only (ms)" "$decode_ms" "native zstd -d | tar -x + rm -rf (ms)" "$native_run_ms"
printf '%-40s %10d\n' "launcher whole run, wine64 (ms)" "$run_ms" "  of which extraction (ms)" "$extract_ms" "  of which removal (ms)" "$cleanup_ms"
printf '%-40s %10d\n' "sample_app.exe whole run (ms)" "$small_ms" "plain DLL host run (ms)" "$host_ms"
printf '%-40s %10d\n' "packed console program run (ms)" "$program_ms" "  with a per-run template (ms)" "$per_run_program_ms"
printf '%-40s %10d\n' "the program started directly (ms)" "$plain_program_ms" "  by a minimal parent (ms)" "$minimal_parent_ms"
printf '%-40s %10d\n' "cached mode, first start (ms)" "$cached_first_ms" "cached mode, second start (ms)" "$cached_start_ms"
printf '%-40s %10d\n' "sample cached, first start (ms)" "$sample_cached_first_ms" \
  "sample cached, second start (ms)" "$sample_cached_ms"
printf '%-40s %10d\n' "20,000 files cached, first start (ms)" "$many_first_ms" \
  "20,000 files cached, second start (ms)" "$many_start_ms"
printf '%-40s %10d\n' "onefile extract (ms)" "$onefile_extract_ms" "onefile extract peak resident (KiB)" "$onefile_peak_kib"
printf '%-40s %10d\n' "zstd -d peak resident (KiB)" "$native_peak_kib"
echo
echo "RATIO run_vs_native $(ratio "$run_ms" "$native_run_ms")"
echo "RATIO extract_vs_decode $(ratio "$extract_ms" "$decode_ms")"
echo "RATIO cleanup_vs_extract $(ratio "$cleanup_ms" "$extract_ms")"
echo "RATIO startup_small $(ratio "$small_ms" "$host_ms")"
echo "RATIO program_start_vs_plain $(ratio "$program_ms" "$plain_program_ms")"
echo "RATIO program_per_run_start_vs_plain $(ratio "$per_run_program_ms" "$plain_program_ms")"
echo "RATIO program_start_vs_minimal_parent $(ratio "$program_ms" "$minimal_parent_ms")"
echo "RATIO cached_start_vs_small $(ratio "$cached_start_ms" "$small_ms")"
echo "RATIO cached_many_vs_small $(ratio "$many_start_ms" "$small_ms")"
echo "RATIO cached_start_vs_plain $(ratio "$sample_cached_ms" "$host_ms")"
echo "RATIO cached_first_vs_run $(ratio "$cached_first_ms" "$run_ms")"
echo "RATIO onefile_extract_vs_native $(ratio "$onefile_extract_ms" "$native_run_ms")"
echo "RATIO onefile_peak_vs_window_plus_64MiB $(ratio "$onefile_peak_kib" "$((window_bytes / 1024 + 65536))")"
echo "RATIO pack_vs_zstd $(ratio "$pack_ms" "$zstd_pack_ms")"
echo "RATIO size_vs_zstd $(ratio "$exe_bytes" "$zstd_bytes")"
