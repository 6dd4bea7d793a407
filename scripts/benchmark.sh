#!/bin/bash
# Prints what packing and starting cost: payload size and packing time per
# compression level, the time to build a small application's executable at
# level 19, and the wall time of a packed application's run (parent
# extracts, child loads the DLL) for a small and a large payload.
# Run through `make bench`, inside a wine session; figures vary with the machine.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
ONEFILE="$ROOT/build/native/tools/onefile"
SAMPLE="$ROOT/build/x64/examples/sample"
RUNS="${RUNS:-20}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# A large application: the sample plus 24 MiB of files that compress the way
# programs do (repetitive but not constant), in a few subdirectories.
mkdir -p "$WORK/files/lib/a" "$WORK/files/data"
cp -r "$SAMPLE/files/." "$WORK/files/"
for i in 1 2 3; do
  head -c 4000000 /dev/urandom | od -An -tx1 -v | head -c 8000000 > "$WORK/files/lib/a/module$i.bin"
done
head -c 1000000 /dev/urandom > "$WORK/files/data/random.bin"
seq 1 4000000 | head -c 7000000 > "$WORK/files/data/numbers.txt"
input_bytes=$(du -cb "$SAMPLE/sample_app.dll" "$WORK/files" | tail -1 | cut -f1)

echo "== Packing $((input_bytes / 1024)) KiB of application files"
printf '%-7s %12s %9s %10s\n' level payload_KiB ratio pack_ms
for level in 3 9 19; do
  start=$(now_ms)
  "$ONEFILE" payload "$SAMPLE/sample_app.dll" "$WORK/files" -o "$WORK/p$level.bin" --arch x64 --level "$level"
  took=$(( $(now_ms) - start ))
  size=$(stat -c %s "$WORK/p$level.bin")
  printf '%-7s %12d %9s %10d\n' "$level" $((size / 1024)) "$(awk "BEGIN{printf \"%.2f\", $input_bytes/$size}")" "$took"
done

# Building a whole executable: onefile writes it itself, no other program runs.
small_bytes=$(du -cb "$SAMPLE/sample_app.dll" "$SAMPLE/files" | tail -1 | cut -f1)
echo
echo "== Building the sample executable ($((small_bytes / 1024)) KiB of files) at level 19, mean of $RUNS builds"
start=$(now_ms)
for _ in $(seq "$RUNS"); do
  "$ONEFILE" build "$SAMPLE/sample_app.dll" "$SAMPLE/files" -o "$WORK/built.exe" --arch x64 --level 19
done
printf '%-12s %10s\n' build_ms exe_KiB
printf '%-12s %10d\n' "$(awk "BEGIN{printf \"%.1f\", ($(now_ms) - $start) / $RUNS}")" $(( $(stat -c %s "$WORK/built.exe") / 1024 ))
start=$(now_ms)
"$ONEFILE" build "$SAMPLE/sample_app.dll" "$WORK/files" -o "$WORK/large.exe" --arch x64
echo "large application, level 19: $(( $(now_ms) - start )) ms"
cp "$ROOT/build/x64/examples/sample_app.exe" "$WORK/small.exe"

mean_run_ms() {
  local exe="$1" start
  "$ROOT/scripts/wine-run.sh" "$exe" >/dev/null  # warm the file cache
  start=$(now_ms)
  for _ in $(seq "$RUNS"); do "$ROOT/scripts/wine-run.sh" "$exe" >/dev/null; done
  echo $(( ($(now_ms) - start) / RUNS ))
}

echo
echo "== Starting the packed application under wine64 (mean of $RUNS runs)"
small=$(mean_run_ms "$WORK/small.exe")
large=$(mean_run_ms "$WORK/large.exe")
printf '%-10s %10s %8s\n' exe exe_KiB run_ms
printf '%-10s %10d %8d\n' small $(( $(stat -c %s "$WORK/small.exe") / 1024 )) "$small"
printf '%-10s %10d %8d\n' large $(( $(stat -c %s "$WORK/large.exe") / 1024 )) "$large"
echo "large/small run time: $(awk "BEGIN{printf \"%.2f\", $large/($small > 0 ? $small : 1)}")"
