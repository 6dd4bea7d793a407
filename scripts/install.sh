#!/bin/bash
# What `make install` copies, from a built tree, below PREFIX (DESTDIR in
# front when set), laid out so that onefile finds its launcher images and
# CMake finds the package from wherever they are:
#   PREFIX/bin/onefile
#   PREFIX/lib/onefile/ARCH/launcher_image/launcher.exe
#   PREFIX/lib/cmake/onefile/onefileConfig.cmake, its version file, onefilePack.cmake
#   PREFIX/include/onefile/app.h
#     scripts/install.sh PREFIX [BUILD_DIR]
set -eu
[ $# -ge 1 ] || { echo "usage: $0 PREFIX [BUILD_DIR]" >&2; exit 2; }
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${DESTDIR:-}$1"
build="${2:-$ROOT/build}"
install -D -m 755 "$build/native/tools/onefile" "$prefix/bin/onefile"
for arch in x86 x64; do
  install -D -m 644 "$build/$arch/launcher_image/launcher.exe" "$prefix/lib/onefile/$arch/launcher_image/launcher.exe"
done
install -D -m 644 "$ROOT/cmake/package/onefileConfig.cmake" "$prefix/lib/cmake/onefile/onefileConfig.cmake"
install -D -m 644 "$ROOT/cmake/package/onefilePack.cmake" "$prefix/lib/cmake/onefile/onefilePack.cmake"
install -D -m 644 "$build/native/package/onefileConfigVersion.cmake" "$prefix/lib/cmake/onefile/onefileConfigVersion.cmake"
install -D -m 644 "$ROOT/include/onefile/app.h" "$prefix/include/onefile/app.h"
