#!/bin/bash
# onefile.exe under wine64 against the Linux onefile:
#   windows_onefile_test.sh ONEFILE_EXE LINUX_ONEFILE X64_BUILD_DIR
# Packs the sample application (and a copy below a folder and with a file
# whose names need UTF-16) with both, compares the bytes, runs the result,
# and checks the Windows habits: backslashed paths in messages, the
# launcher images found beside onefile.exe without --launcher-images.
set -u
[ $# -eq 3 ] || { echo "usage: $0 ONEFILE_EXE LINUX_ONEFILE X64_BUILD_DIR" >&2; exit 2; }
onefile_exe=$1 onefile=$2 build=$3
root=$(cd "$(dirname $0)/../../.." && pwd)
wine_run=$root/scripts/wine-run.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The Windows spelling of a Linux path: drive Z: is the Linux root.
win() { printf 'Z:%s' "${1//\//\\}"; }

texts=(--arch x64 --company "Zorbel Samples" --product "Sample App" --version 1.2.3.4)
sample=$build/examples/sample

# 1. The sample, with backslashed paths, against the Linux onefile's build.
"$wine_run" "$onefile_exe" build "$(win "$sample/sample_app.dll")" "$(win "$sample/files")" \
  -o "$(win "$work/sample.exe")" "${texts[@]}" --launcher-images "$(win "$build/..")" >"$work/out" 2>&1 ||
  fail "onefile.exe build failed: $(cat "$work/out")"
cmp -s "$work/sample.exe" "$build/examples/sample_app.exe" ||
  fail "onefile.exe wrote other bytes than the Linux onefile for the sample"

# 1b. Forward slashes, as CMake writes Windows paths for its rules (the
# package's onefile_add_executable with a Windows onefile.exe).
"$wine_run" "$onefile_exe" build "Z:$sample/sample_app.dll" "Z:$sample/files" -o "Z:$work/slashes.exe" \
  "${texts[@]}" --launcher-images "Z:$build/.." >"$work/out" 2>&1 || fail "onefile.exe with forward slashes failed: $(cat "$work/out")"
cmp -s "$work/slashes.exe" "$build/examples/sample_app.exe" ||
  fail "onefile.exe wrote other bytes when given forward slashes"

# 2. It runs: the parent extracts, the child loads the DLL and its plugin.
"$wine_run" "$work/sample.exe" one two >"$work/run" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the executable onefile.exe wrote exits with $status"
grep -q '^plugin=\[hello from the greeter plugin\]' "$work/run" || fail "the sample did not run: $(tr '\n' ' ' <"$work/run")"
grep -q '^argv\[2\]=\[two\]' "$work/run" || fail "the arguments did not reach the application"

# 3. Names beyond ASCII in the input's paths and inside the archive.
unicode="$work/Zörbel 日本"
mkdir -p "$unicode/files/dåta"
cp "$sample/sample_app.dll" "$unicode/"
cp -r "$sample/files/." "$unicode/files/"
printf 'unicode\n' >"$unicode/files/dåta/ünï 😀.txt"
"$wine_run" "$onefile_exe" build "$(win "$unicode/sample_app.dll")" "$(win "$unicode/files")" \
  -o "$(win "$unicode/app.exe")" "${texts[@]}" --launcher-images "$(win "$build/..")" >"$work/out" 2>&1 ||
  fail "onefile.exe build below a Unicode folder failed: $(cat "$work/out")"
"$onefile" build "$unicode/sample_app.dll" "$unicode/files" -o "$work/linux.exe" "${texts[@]}" --launcher-images "$build/.." ||
  fail "the Linux onefile failed on the Unicode input"
cmp -s "$unicode/app.exe" "$work/linux.exe" || fail "onefile.exe and onefile differ on names beyond ASCII"
"$wine_run" "$onefile_exe" list "$(win "$unicode/app.exe")" >"$work/list" 2>&1
grep -q $'^8\tdåta\\\\ünï 😀.txt\r$' "$work/list" || fail "onefile.exe list: $(tr '\r\n' '  ' <"$work/list")"

# 3b. Extraction through the Windows mapping and staged outputs: the files
#     come back whole below a folder it creates; a name refused late in the
#     archive leaves neither files nor the folders it made.
"$wine_run" "$onefile_exe" extract "$(win "$unicode/app.exe")" "$(win "$work/extracted/new")" >"$work/out.log" 2>&1 ||
  fail "onefile.exe extract failed: $(cat "$work/out.log")"
cmp -s "$work/extracted/new/sample_app.dll" "$unicode/sample_app.dll" && diff -r "$unicode/files" "$work/extracted/new" -x sample_app.dll >/dev/null ||
  fail "onefile.exe extract wrote other files than were packed"
"$(dirname "$onefile")/../tests/make_test_payload" "$work/late.payload" "a.txt=$0" 'd\e\b.txt='"$0" \
  '..\escaped='"$0" || fail "cannot make the refused payload"
"$wine_run" "$onefile_exe" extract "$(win "$work/late.payload")" "$(win "$work/late/target")" >"$work/out.log" 2>&1 &&
  fail "onefile.exe extracted a name that leaves the target directory"
[ ! -e "$work/late" ] || fail "a refused extraction left $(find "$work/late" | tr '\n' ' ')"

# 3c. One worker gives the bytes the Linux onefile wrote on all cores.
"$wine_run" "$onefile_exe" build "$(win "$sample/sample_app.dll")" "$(win "$sample/files")" \
  -o "$(win "$work/one_thread.exe")" "${texts[@]}" --launcher-images "$(win "$build/..")" --threads 1 >"$work/out" 2>&1 ||
  fail "onefile.exe --threads 1 failed: $(cat "$work/out")"
cmp -s "$work/one_thread.exe" "$build/examples/sample_app.exe" || fail "onefile.exe --threads 1 wrote other bytes"

# 4. A refusal names the path as the user wrote it, backslashes and all.
"$wine_run" "$onefile_exe" build 'Z:\no such\app.dll' -o "$(win "$work/x.exe")" --arch x64 \
  --launcher-images "$(win "$build/..")" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "a missing DLL gave exit status $status"
grep -q '^onefile: cannot read Z:\\no such\\app.dll' "$work/err" || fail "refusal: $(cat "$work/err")"
[ ! -e "$work/x.exe" ] || fail "a refused build left an executable"

# 5. As the Windows archive lays it out: onefile.exe and
#    x64\launcher_image\launcher.exe side by side, no --launcher-images, no
#    ONEFILE_LAUNCHER_IMAGES; and as an older archive had it, in x64\kit.
for folder in launcher_image kit; do
  mkdir -p "$work/dist_$folder/x64/$folder"
  cp "$onefile_exe" "$work/dist_$folder/onefile.exe"
  cp "$build/launcher_image/launcher.exe" "$work/dist_$folder/x64/$folder/"
  (unset ONEFILE_LAUNCHER_IMAGES ONEFILE_KITS
   "$wine_run" "$work/dist_$folder/onefile.exe" build "$(win "$sample/sample_app.dll")" "$(win "$sample/files")" \
     -o "$(win "$work/from_dist_$folder.exe")" "${texts[@]}") >"$work/out" 2>&1 ||
    fail "onefile.exe beside x64\\$folder: $(cat "$work/out")"
  cmp -s "$work/from_dist_$folder.exe" "$build/examples/sample_app.exe" ||
    fail "onefile.exe beside x64\\$folder wrote other bytes"
done

[ "$failures" -eq 0 ] || exit 1
echo "OK: onefile.exe packs like onefile, and what it packs runs"
