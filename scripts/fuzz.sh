#!/bin/bash
# Fuzzes the readers of untrusted input (payloads, the launcher's payload
# stream, .ico files, application DLLs, launcher images, executables for
# info) with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (Debian's clang), each for FUZZ_SECONDS (default 60), starting from the
# seed corpus in tests/fuzz/corpus; FUZZ_TARGETS picks some of them. A crash
# input is copied to tests/fuzz/regressions/<target>/, where `make test`
# replays it from then on; the run then ends with status 1.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_EACH="${FUZZ_SECONDS:-60}"
OUT="$ROOT/build/fuzz"

cmake -S "$ROOT/tests/fuzz" -B "$OUT" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null || exit 1
cmake --build "$OUT" -j 2 >/dev/null || exit 1

status=0
for target in ${FUZZ_TARGETS:-onefile_reader launcher_stream icon_reader app_dll launcher_image executable_reader program_face}; do
  corpus="$OUT/corpus/$target"
  artifacts="$OUT/artifacts/$target"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  # New inputs go to the build tree's corpus; the repository's seeds are read only.
  "$OUT/${target}_fuzz" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -rss_limit_mb=2560 -timeout=10 \
    -artifact_prefix="$artifacts/" "$corpus" "$ROOT/tests/fuzz/corpus/$target" >"$OUT/$target.log" 2>&1
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$OUT/$target.log")
  found=0
  for crash in "$artifacts"/*; do
    [ -e "$crash" ] || continue
    cp "$crash" "$ROOT/tests/fuzz/regressions/$target/"
    found=$((found + 1))
  done
  echo "fuzz $target: ${executions:-?} executions in ${SECONDS_EACH} s, $found failing inputs (log: $OUT/$target.log)"
  if [ "$found" -gt 0 ]; then
    status=1
    grep -m3 -E "^(==[0-9]+==ERROR|SUMMARY)|runtime error" "$OUT/$target.log"
  fi
done
exit "$status"
