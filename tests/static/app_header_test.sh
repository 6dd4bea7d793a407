#!/bin/bash
# onefile/app.h as MSVC sees it, without MSVC: clang-cl compiles a DLL that
# defines run_code through the header, in C and in C++, for i686 and x86-64,
# and lld-link links it with no runtime at all. The DLL must export exactly
# one name, the plain "run_code" (on i686 the header's linker directive does
# that, where a plain dllexport would give "_run_code@12").
#   app_header_test.sh INCLUDE_DIR
set -u
[ $# -eq 1 ] || { echo "usage: $0 INCLUDE_DIR" >&2; exit 2; }
include=$1
clang_cl=/usr/lib/llvm-14/bin/clang-cl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
cat >"$work/app.c" <<'C'
#include <onefile/app.h>
int ONEFILE_CALL run_code(int argc, wchar_t** argv, const wchar_t* dll_path) {
    (void)argv;
    (void)dll_path;
    return argc;
}
C
cp "$work/app.c" "$work/app.cpp"
for target in i686 x86_64; do
  for source in app.c app.cpp; do
    name="$target $source"
    obj="$work/$target-$source.obj" dll="$work/$target-$source.dll"
    # No MSVC standard library here: the std::wstring helpers stay out.
    if ! "$clang_cl" --target=$target-pc-windows-msvc /nologo /c /W4 /WX /DONEFILE_NO_STD_WSTRING /I"$include" \
        "$work/$source" /Fo"$obj" >"$work/log" 2>&1 ||
       ! lld-link /nologo /dll /noentry /nodefaultlib /out:"$dll" "$obj" >>"$work/log" 2>&1; then
      echo "FAIL: $name: $(cat "$work/log")"; failures=$((failures + 1)); continue
    fi
    exports=$(llvm-objdump -p "$dll" | sed -n '/^Export Table:/,$p' | awk '/^ +[0-9]+ +0x/ { print $3 }' | tr '\n' ' ')
    if [ "$exports" != "run_code " ]; then
      echo "FAIL: $name: exports '$exports', expected exactly 'run_code'"; failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] && echo "OK: MSVC-mode DLLs export run_code undecorated on both architectures"
exit $((failures > 0))
