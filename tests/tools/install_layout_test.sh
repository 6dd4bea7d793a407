#!/bin/bash
# onefile finds the launcher images where `make install` puts them, from any
# directory, with neither --launcher-images nor ONEFILE_LAUNCHER_IMAGES (nor
# its older name ONEFILE_KITS):
#   install_layout_test.sh ONEFILE IMAGES_ROOT APP_X86_DLL
# The x86 slot first holds the x64 image: the refusal names the installed
# path, which shows where onefile looked; then the right images give the
# bytes that --launcher-images gives. The same again in the layout of an
# install made by an older onefile, which put the images in ARCH/kit.
set -u
[ $# -eq 3 ] || { echo "usage: $0 ONEFILE IMAGES_ROOT APP_X86_DLL" >&2; exit 2; }
onefile=$1 images=$2 dll=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload="$work/app.payload"
"$onefile" payload "$dll" -o "$payload" || exit 2
prefix="$work/prefix with space"
install -D -m 755 "$onefile" "$prefix/bin/onefile"
install -D -m 644 "$images/x64/launcher_image/launcher.exe" "$prefix/lib/onefile/x86/launcher_image/launcher.exe"
mkdir -p "$work/elsewhere"
cd "$work/elsewhere" || exit 2
status=0
installed() { env -u ONEFILE_LAUNCHER_IMAGES -u ONEFILE_KITS "$@"; }

if installed "$prefix/bin/onefile" build --payload "$payload" -o out.exe 2>"$work/err"; then
  echo "FAIL: an x64 image in the x86 place was taken"; status=1
elif ! grep -q "$prefix/bin/../lib/onefile/x86/launcher_image/launcher.exe is not a usable launcher image" "$work/err"; then
  echo "FAIL: the refusal does not name the installed image: $(cat "$work/err")"; status=1
fi

install -m 644 "$images/x86/launcher_image/launcher.exe" "$prefix/lib/onefile/x86/launcher_image/launcher.exe"
installed "$prefix/bin/onefile" build --payload "$payload" -o installed.exe || { echo "FAIL: installed onefile"; status=1; }
"$onefile" build --payload "$payload" -o with_option.exe --launcher-images "$images" ||
  { echo "FAIL: onefile --launcher-images"; status=1; }
cmp -s installed.exe with_option.exe || { echo "FAIL: the installed onefile wrote other bytes"; status=1; }

# The same two steps in an older install's layout.
older="$work/older prefix"
install -D -m 755 "$onefile" "$older/bin/onefile"
install -D -m 644 "$images/x64/launcher_image/launcher.exe" "$older/lib/onefile/x86/kit/launcher.exe"
if installed "$older/bin/onefile" build --payload "$payload" -o older.exe 2>"$work/err"; then
  echo "FAIL: an x64 image in the older x86 place was taken"; status=1
elif ! grep -q "$older/bin/../lib/onefile/x86/kit/launcher.exe is not a usable launcher image" "$work/err"; then
  echo "FAIL: the refusal does not name the older install's image: $(cat "$work/err")"; status=1
fi
install -m 644 "$images/x86/launcher_image/launcher.exe" "$older/lib/onefile/x86/kit/launcher.exe"
installed "$older/bin/onefile" build --payload "$payload" -o older.exe ||
  { echo "FAIL: onefile in an older install's layout"; status=1; }
cmp -s older.exe with_option.exe || { echo "FAIL: the older install's layout gave other bytes"; status=1; }
[ "$status" -eq 0 ] && echo "OK: the installed onefile finds its images"
exit $status
