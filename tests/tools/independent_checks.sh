#!/bin/bash
# What onefile writes, judged by a reader that is not onefile's own:
# Debian's pefile (pe_check.py) on executables of both architectures built
# with ordinary and extreme inputs, and on every executable the build made.
#
#   independent_checks.sh ONEFILE IMAGES_ROOT FIXTURES
set -u
[ $# -eq 3 ] || { echo "usage: $0 ONEFILE IMAGES_ROOT FIXTURES" >&2; exit 2; }
onefile=$1 images=$2 fixtures=$3
here=$(cd "$(dirname "$0")" && pwd)
icon=$(cd "$here/../.." && pwd)/resources/onefile.ico
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# build_and_check NAME ARCH CHECK_OPTIONS... -- BUILD_OPTIONS...
build_and_check() {
  local name=$1 arch=$2
  shift 2
  local check=()
  while [ "$1" != -- ]; do check+=("$1"); shift; done
  shift
  if ! "$onefile" build "$fixtures/app_$arch.dll" -o "$work/$name.exe" --arch "$arch" --launcher-images "$images" "$@"; then
    echo "FAIL: $name: onefile build failed"
    status=1
    return
  fi
  /usr/bin/python3 "$here/pe_check.py" "$work/$name.exe" "${check[@]}" || status=1
}

for arch in x86 x64; do
  build_and_check "plain_$arch" "$arch" --product app_$arch --icon "$icon" --
  # Quotes, backslashes, characters beyond the BMP, the largest version
  # numbers, an icon with a PNG image and entries left at zero.
  build_and_check "edge_$arch" "$arch" \
    --company 'Acme "Q" \ 😀' --product '日本 𝄞' --version 65535.65535.65535.65535 --level asInvoker \
    --icon "$here/fixtures/resources/edge.ico" -- \
    --company 'Acme "Q" \ 😀' --product '日本 𝄞' --version 65535.65535.65535.65535 --execution-level asInvoker \
    --icon "$here/fixtures/resources/edge.ico"
  build_and_check "short_$arch" "$arch" --company '' --product P --version 7 --level highestAvailable --icon "$icon" -- \
    --product P --version 7 --execution-level highestAvailable
  # The payload after the last section, where a large application's goes.
  build_and_check "appended_$arch" "$arch" --product app_$arch --icon "$icon" --appended -- --layout appended
done

# Programs packed without --execution-level ask for what the program's own
# manifest asks: asInvoker when it has none or it cannot be read.
for row in program_x86.exe:asInvoker admin_x64.exe:requireAdministrator highest_x86.exe:highestAvailable \
  malformed_manifest_x64.exe:asInvoker; do
  fixture=${row%%:*} level=${row#*:}
  if "$onefile" build "$fixtures/$fixture" -o "$work/packed_$fixture" --launcher-images "$images" >/dev/null; then
    /usr/bin/python3 "$here/pe_check.py" "$work/packed_$fixture" --product "${fixture%.exe}" --level "$level" \
      --icon "$icon" || status=1
  else
    echo "FAIL: packing $fixture failed"
    status=1
  fi
done

# Programs with an icon and a version resource: the executable shows the
# program's first icon group and its version resource, but for what the
# options give in their place. pefile reads the program and the executable.
# face_check NAME FIXTURE CHECK_OPTIONS... -- BUILD_OPTIONS...
face_check() {
  local name=$1 fixture=$2
  shift 2
  local check=()
  while [ "$1" != -- ]; do check+=("$1"); shift; done
  shift
  if ! "$onefile" build "$fixtures/$fixture" -o "$work/$name.exe" --launcher-images "$images" "$@" >/dev/null; then
    echo "FAIL: $name: onefile build failed"
    status=1
    return
  fi
  /usr/bin/python3 "$here/pe_check.py" "$work/$name.exe" --program "$fixtures/$fixture" --level asInvoker "${check[@]}" ||
    status=1
}
face_check face_own_x64 widget_x64.exe --
face_check face_own_x86 widget_x86.exe --
face_check face_texts_x86 widget_x86.exe --company 'Acme "Q" \ 😀' --product '日本 𝄞' --version 65535.0.7 -- \
  --company 'Acme "Q" \ 😀' --product '日本 𝄞' --version 65535.0.7
face_check face_icon_x64 widget_x64.exe --icon "$icon" --version 3 -- --icon "$icon" --version 3
# No icon of its own: onefile's; the version resource is the program's.
face_check face_no_icon_x86 gadget_x86.exe --icon "$icon" --

# The suite's packed programs, Lua's interpreter among them, were packed
# without --execution-level and have no manifest: they ask for asInvoker.
programs=$(find "$images/x86" "$images/x64" -path '*/e2e/*' \( -name lua.exe -o -name 'program_*.exe' \) 2>/dev/null)
if [ "$(echo "$programs" | grep -c 'lua\.exe$')" -ne 2 ]; then
  echo "FAIL: no packed lua.exe below both $images/x86 and $images/x64: build them first"
  status=1
fi
# shellcheck disable=SC2086
/usr/bin/python3 "$here/pe_check.py" --level-only --level asInvoker $programs || status=1

# Every executable the cross builds packed (samples and end-to-end fixtures).
built=$(find "$images/x86" "$images/x64" -name '*.exe' -path '*examples*' -o -name '*.exe' -path '*/e2e/*' 2>/dev/null)
if [ -z "$built" ]; then
  echo "FAIL: no packed executables below $images/x86 and $images/x64: build them first"
  status=1
else
  # shellcheck disable=SC2086
  /usr/bin/python3 "$here/pe_check.py" --parse-only $built || status=1
fi
[ "$status" -eq 0 ] && echo "OK: pefile reads every executable as asked"
exit $status
