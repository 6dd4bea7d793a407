#!/bin/bash
# onefile finds the launcher images where `make install` puts them, from any
# directory, with neither --kits nor ONEFILE_KITS:
#   install_layout_test.sh ONEFILE KITS_ROOT APP_X86_DLL
# The x86 slot first holds the x64 image: the refusal names the installed
# path, which shows where onefile looked; then the right images give the
# bytes that --kits gives.
set -u
[ $# -eq 3 ] || { echo "usage: $0 ONEFILE KITS_ROOT APP_X86_DLL" >&2; exit 2; }
onefile=$1 kits=$2 dll=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload="$work/app.payload"
"$onefile" payload "$dll" -o "$payload" || exit 2
prefix="$work/prefix with space"
install -D -m 755 "$onefile" "$prefix/bin/onefile"
install -D -m 644 "$kits/x64/kit/launcher.exe" "$prefix/lib/onefile/x86/kit/launcher.exe"
mkdir -p "$work/elsewhere"
cd "$work/elsewhere" || exit 2
status=0

if env -u ONEFILE_KITS "$prefix/bin/onefile" build --payload "$payload" -o out.exe 2>"$work/err"; then
  echo "FAIL: an x64 image in the x86 place was taken"; status=1
elif ! grep -q "$prefix/bin/../lib/onefile/x86/kit/launcher.exe is not a usable launcher image" "$work/err"; then
  echo "FAIL: the refusal does not name the installed image: $(cat "$work/err")"; status=1
fi

install -m 644 "$kits/x86/kit/launcher.exe" "$prefix/lib/onefile/x86/kit/launcher.exe"
env -u ONEFILE_KITS "$prefix/bin/onefile" build --payload "$payload" -o installed.exe || { echo "FAIL: installed onefile"; status=1; }
"$onefile" build --payload "$payload" -o with_kits.exe --kits "$kits" || { echo "FAIL: onefile --kits"; status=1; }
cmp -s installed.exe with_kits.exe || { echo "FAIL: the installed onefile wrote other bytes"; status=1; }
[ "$status" -eq 0 ] && echo "OK: the installed onefile finds its images"
exit $status
