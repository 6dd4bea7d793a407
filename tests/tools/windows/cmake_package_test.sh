#!/bin/bash
# onefile's CMake package as a user meets it: installed into a scratch prefix
# by scripts/install.sh (what `make install` runs), then the example project
# examples/cmake_app configured against it with only CMAKE_PREFIX_PATH (and
# the mingw-w64 toolchain), built, run under wine64, built again after its
# inputs change, installed; an x86 build (whose run_code export must be
# undecorated for onefile to take the DLL); and a packing that fails.
#   cmake_package_test.sh BUILD_ROOT
set -u
[ $# -eq 1 ] || { echo "usage: $0 BUILD_ROOT" >&2; exit 2; }
build_root=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log"; return 1; }; }

prefix="$work/prefix with space"
quiet bash "$root/scripts/install.sh" "$prefix" "$build_root" || { echo "FAIL: install.sh"; exit 1; }
for f in lib/cmake/onefile/onefileConfig.cmake lib/cmake/onefile/onefileConfigVersion.cmake include/onefile/app.h; do
  [ -f "$prefix/$f" ] || fail "the install has no $f"
done
cp -r "$root/examples/cmake_app" "$work/src"

configure() {  # configure DIR ARCH [SOURCE]
  env -u ONEFILE_LAUNCHER_IMAGES -u ONEFILE_KITS cmake -S "${3:-$work/src}" -B "$1" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$2.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix"
}
info() { "$prefix/bin/onefile" info --json "$1" | /usr/bin/python3 -c "import json, sys; d = json.load(sys.stdin); print($2)"; }

# 1. Configure, build, run.
out="$work/out64"
quiet configure "$out" x86_64 || fail "configuring against the installed package failed"
quiet cmake --build "$out" || fail "the first build failed"
exe="$out/hello.exe"
"$root/scripts/wine-run.sh" "$exe" one two three >"$work/run" 2>&1
status=$?
[ "$status" -eq 3 ] || fail "hello.exe exited with $status, not 3: $(cat "$work/run")"
grep -q "^Hello from a file packed by CMake.\r\?$" "$work/run" || fail "the packed file was not read: $(cat "$work/run")"
grep -q "^program=.*hello.exe\r\?$" "$work/run" || fail "no program name from the header's helper: $(cat "$work/run")"
[ "$(info "$exe" "d['arch'], d['product'], d['version'], d['level'], d['execution_level'], d['file_count'], d['progress']")" = \
  "x64 Hello onefile 2.1.0 9 asInvoker 2 True" ] || fail "info of the built executable: $(info "$exe" d)"

# The console tool, packed as a program.
tool="$out/hello_tool.exe"
"$root/scripts/wine-run.sh" "$tool" "one two" three >"$work/run" 2>&1
status=$?
[ "$status" -eq 2 ] || fail "hello_tool.exe exited with $status, not 2: $(cat "$work/run")"
# The tool's C runtime writes CR LF.
tr -d '\r' <"$work/run" | grep -qx "Hello from a file packed by CMake." ||
  fail "the tool did not read its packed file: $(cat "$work/run")"
tr -d '\r' <"$work/run" | grep -qx "argument=one two" || fail "the tool did not get its arguments: $(cat "$work/run")"
# No EXECUTION_LEVEL: the tool keeps its own level, which (no manifest) is asInvoker.
[ "$(info "$tool" "d['application'], d['subsystem'], d['arch'], d['product'], d['execution_level']")" = \
  "program console x64 Hello tool asInvoker" ] || fail "info of the packed tool: $(info "$tool" d)"

# 2. Nothing changed: not packed again. A packed file or the DLL changed: packed again.
touch "$work/marker"
sleep 1
quiet cmake --build "$out" || fail "the second build failed"
[ "$exe" -nt "$work/marker" ] && fail "an unchanged project was packed again"
echo "Changed text." >"$work/src/files/texts/message.txt"
quiet cmake --build "$out" || fail "the build after a packed file changed failed"
"$root/scripts/wine-run.sh" "$exe" >"$work/run" 2>&1
grep -q "^Changed text.\r\?$" "$work/run" || fail "a changed packed file did not reach the executable: $(cat "$work/run")"
touch "$work/marker"
sleep 1
echo "// changed" >>"$work/src/hello.cpp"
quiet cmake --build "$out" || fail "the build after the DLL changed failed"
[ "$exe" -nt "$work/marker" ] || fail "a changed DLL did not pack the executable again"

# 3. install(TARGETS) installs the packed executable.
quiet cmake --install "$out" --prefix "$work/installed" || fail "cmake --install failed"
cmp -s "$exe" "$work/installed/bin/hello.exe" || fail "install(TARGETS) did not install the packed executable"
cmp -s "$tool" "$work/installed/bin/hello_tool.exe" || fail "install(TARGETS) did not install the packed tool"

# 4. x86: onefile refuses a DLL whose run_code is decorated, so a build is
# the proof that onefile::app's link option took effect.
quiet configure "$work/out86" i686 || fail "configuring the x86 build failed"
quiet cmake --build "$work/out86" || fail "the x86 build failed"
[ "$(info "$work/out86/hello.exe" "d['arch']")" = x86 ] || fail "the x86 build is not x86"

# 5. A packing that fails leaves no stub behind to be taken for the program.
mkdir -p "$work/bad"
cp "$work/src/hello.cpp" "$work/bad/"
echo "not an icon" >"$work/bad/bad.ico"
cat >"$work/bad/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(bad CXX)
find_package(onefile REQUIRED)
add_library(hello SHARED hello.cpp)
target_link_libraries(hello PRIVATE onefile::app)
onefile_add_executable(bad APP hello ICON bad.ico)
CMAKE
quiet configure "$work/bad-out" x86_64 "$work/bad" || fail "configuring the failing project failed"
if cmake --build "$work/bad-out" >"$work/log" 2>&1; then
  fail "a build with an unusable icon succeeded"
else
  grep -q "onefile: .*bad.ico" "$work/log" || fail "onefile's refusal was not shown: $(tail -5 "$work/log")"
  [ -e "$work/bad-out/bad.exe" ] && fail "the failed packing left bad.exe behind"
fi

[ "$failures" -eq 0 ] && echo "OK: the CMake package builds, packs, rebuilds and installs"
exit $((failures > 0))
