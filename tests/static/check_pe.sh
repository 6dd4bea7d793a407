#!/usr/bin/env bash
# Static checks of a packed launcher executable and of the application DLL it
# carries, read with the cross binutils only: these machines cannot run 32-bit
# code, so this is how the shipped (x86) build gets checked at all.
#
#   check_pe.sh ARCH EXE DLL        ARCH is x86 or x64
#
# The version texts expected in EXE default to the sample application's; set
# EXPECTED_COMPANY, EXPECTED_PRODUCT and EXPECTED_VERSION to check another one.
# Prints one "FAIL: ..." line per failed check and exits 1, or prints an OK line
# and exits 0. Exits 2 on a usage error.
set -u

usage() { echo "usage: $0 x86|x64 EXE DLL" >&2; exit 2; }
[ $# -eq 3 ] || usage
arch=$1 exe=$2 dll=$3
case $arch in
  x86) tools=i686-w64-mingw32 format=pei-i386 magic=010b ;;
  x64) tools=x86_64-w64-mingw32 format=pei-x86-64 magic=020b ;;
  *) usage ;;
esac
objdump=$tools-objdump
windres=$tools-windres

company=${EXPECTED_COMPANY:-Zorbel Samples}
product=${EXPECTED_PRODUCT:-Sample App}
version=${EXPECTED_VERSION:-1.2.3.4}

# Anything but system DLLs in the import table would have to be shipped
# beside the executable, which defeats the point of a single file; and every
# DLL imported loads at each start, before the launcher's first line (under
# Wine 8, advapi32 brought sechost and ucrtbase, about 7 ms a process, and the
# launcher starts twice a run). These three, and all three.
expected_imports='kernel32.dll msvcrt.dll ntdll.dll'

# Functions that plain Windows Vista lacks, which the manifest lists: the DLL
# directory calls came to Windows 7 only with KB2533623 (and are in Windows 8),
# the K32 process-status names with Windows 7. The launcher looks up what it
# can use of them at run time.
newer_than_vista='^(AddDllDirectory|RemoveDllDirectory|SetDefaultDllDirectories|K32[A-Za-z]+)$'

# Resource types: icon, group icon, version, manifest.
required_resource_types=(3 14 16 24)

manifest_guids=(
  'e2011457-1546-43c5-a5fe-008deee3d3f0'  # Windows Vista
  '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a'  # Windows 10: without it the program gets older systems' behaviour
)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Joins its input into one line, so that a FAIL message stays one line.
flat() { tr '\n\t' '  ' | sed -E 's/  +/ /g; s/^ //; s/ $//'; }

header_field() {  # DUMP NAME: the value objdump -p prints for a PE header field
  awk -v k="$2" '$1 == k { print $2; exit }' <<<"$1"
}

# Reads FILE with objdump -p into the variable dump; fails and returns 1 when it
# cannot (missing file, not a PE of this architecture).
read_dump() {
  local label=$1 file=$2 out
  if [ ! -f "$file" ]; then
    fail "$label: expected a file at $file, found none"
    return 1
  fi
  if ! out=$("$objdump" -p "$file" 2>&1); then
    fail "$label: expected a $format file readable by $objdump, found: $(flat <<<"$out")"
    return 1
  fi
  dump=$out
}

check_machine() {  # LABEL DUMP
  local found
  found=$(sed -n 's/.*file format //p' <<<"$2" | head -n1)
  [ "$found" = "$format" ] || fail "$1: expected file format $format, found ${found:-none}"
  found=$(header_field "$2" Magic)
  [ "$found" = "$magic" ] || fail "$1: expected optional header Magic $magic, found ${found:-none}"
}

is_dll() { awk '/^Characteristics/ { on = 1; next } on && /^\t/ { if ($0 ~ /^\tDLL$/) dll = 1; next } { on = 0 } END { exit !dll }' <<<"$1"; }

# Prints "DLL<TAB>FUNCTION" for every imported function, and "DLL" alone for
# every imported DLL; DLL names in lower case.
imports() {
  awk '
    /^\tDLL Name: / { dll = tolower(substr($0, 12)); print dll; next }
    /^\t[0-9a-f]+\t/ { if (dll != "") print dll "\t" $NF; next }
    /^[^\t]/ { dll = "" }
  ' <<<"$1"
}

# Prints the exported names, one a line.
exports() {
  awk '
    /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && /^\t\[ *[0-9]+\] / { sub(/^\t\[ *[0-9]+\] /, ""); print; next }
    { on = 0 }
  ' <<<"$1" | sort -u
}

# Prints the top-level resource type ids, in decimal.
resource_types() {
  local id
  awk '
    /^The \.rsrc Resource Directory section/ { on = 1; next }
    on && /^[0-9a-f]+   Entry: ID: 0x/ { s = $0; sub(/.*ID: 0x/, "", s); sub(/,.*/, "", s); print s }
  ' <<<"$1" | while read -r id; do echo $((16#$id)); done
}

# windres renders every resource as rc text; these read the parts that matter
# back out of it, undoing rc string escapes.
RC_UNESCAPE='
  function unrc(s,   out, i, c, n) {
    out = ""
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      if (c == "\\" && i < length(s)) {
        n = substr(s, ++i, 1)
        c = n == "n" ? "\n" : n == "r" ? "\r" : n == "t" ? "\t" : n
      } else if (c == "\"" && substr(s, i + 1, 1) == "\"") {
        i++
      }
      out = out c
    }
    return out
  }'

manifest_text() {  # RC: the manifest as text, or nothing when windres gave raw data
  awk "$RC_UNESCAPE"'
    / 24 \/\* RT_MANIFEST \*\/$/ { on = 1; next }
    on && /^END/ { exit }
    on && /^[ \t]*"/ { s = $0; sub(/^[ \t]*"/, "", s); sub(/"[ \t]*,?[ \t]*$/, "", s); printf "%s", unrc(s) }
  ' <<<"$1"
}

version_values() {  # RC: "KEY<TAB>VALUE" per string of the version resource, and "FILEVERSION<TAB>a,b,c,d"
  awk "$RC_UNESCAPE"'
    /^ FILEVERSION / { s = $0; sub(/^ FILEVERSION /, "", s); gsub(/ /, "", s); print "FILEVERSION\t" s; next }
    /^[ \t]*VALUE "/ {
      s = $0; sub(/^[ \t]*VALUE "/, "", s)
      i = index(s, "\", ")
      if (i == 0) next
      key = substr(s, 1, i - 1); val = substr(s, i + 3)
      if (val !~ /^L?"/) next
      sub(/^L?"/, "", val); sub(/"[ \t]*$/, "", val)
      print unrc(key) "\t" unrc(val)
    }
  ' <<<"$1"
}

check_manifest() {  # LABEL MANIFEST_TEXT
  local label=$1 text elements guid
  # Comments would otherwise let a commented-out setting pass.
  text=$(flat <<<"$2" | sed -E 's/<!--([^-]|-[^-])*-->//g')
  grep -Eq '<requestedExecutionLevel[^>]*level="requireAdministrator"' <<<"$text" ||
    fail "$label: expected manifest requestedExecutionLevel level=\"requireAdministrator\", found: $(grep -Eo '<requestedExecutionLevel[^>]*>' <<<"$text" || echo none)"
  grep -Eq '<longPathAware[^>]*>[[:space:]]*true[[:space:]]*</' <<<"$text" ||
    fail "$label: expected manifest longPathAware true, found: $(grep -Eo '<longPathAware[^<]*<' <<<"$text" || echo none)"
  elements=$(grep -Eo '<assemblyIdentity[^>]*>' <<<"$text" | grep -F 'name="Microsoft.Windows.Common-Controls"')
  grep -Fq 'version="6.0.0.0"' <<<"$elements" ||
    fail "$label: expected manifest dependency Microsoft.Windows.Common-Controls version 6.0.0.0, found: ${elements:-none}"
  for guid in "${manifest_guids[@]}"; do
    grep -Eiq "<supportedOS[^>]*Id=\"\\{$guid\\}\"" <<<"$text" ||
      fail "$label: expected manifest supportedOS {$guid}, found: $(grep -Eio '<supportedOS[^>]*>' <<<"$text" | flat || true)"
  done
}

check_version() {  # LABEL RC
  local label=$1 values key want found numbers part
  values=$(version_values "$2")
  for key in CompanyName ProductName FileVersion; do
    case $key in
      CompanyName) want=$company ;;
      ProductName) want=$product ;;
      FileVersion) want=$version ;;
    esac
    found=$(awk -F '\t' -v k="$key" '$1 == k { print $2; exit }' <<<"$values")
    [ "$found" = "$want" ] || fail "$label: expected version $key \"$want\", found \"$found\""
  done
  # The numeric FILEVERSION is what Explorer sorts and compares by.
  if [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    numbers=
    for part in ${version//./ }; do numbers+=${numbers:+,}$((10#$part)); done
    found=$(awk -F '\t' '$1 == "FILEVERSION" { print $2; exit }' <<<"$values")
    [ "$found" = "$numbers" ] || fail "$label: expected FILEVERSION $numbers, found ${found:-none}"
  fi
}

check_exe() {
  local label=EXE\ ${exe##*/} dump found list import fn rc type types manifest
  read_dump "$label" "$exe" || return
  check_machine "$label" "$dump"
  if is_dll "$dump"; then fail "$label: expected an executable, found the DLL characteristic"; fi

  found=$(header_field "$dump" Subsystem)
  [ "$found" = 00000002 ] || fail "$label: expected Subsystem 2 (Windows GUI), found ${found:-none}"
  found=$(header_field "$dump" SizeOfStackReserve)
  if [ -z "$found" ] || [ $((16#$found)) -ne $((0x4b4000)) ]; then
    fail "$label: expected SizeOfStackReserve 0x4b4000, found ${found:-none}"
  fi

  list=$(imports "$dump")
  found=$(grep -v $'\t' <<<"$list" | sort -u | flat)
  [ "$found" = "$expected_imports" ] || fail "$label: expected imports from $expected_imports only, found ${found:-none}"
  while IFS=$'\t' read -r import fn; do
    [ -z "$fn" ] || [[ ! $fn =~ $newer_than_vista ]] ||
      fail "$label: expected no import newer than Windows Vista, found $fn from $import"
  done < <(grep $'\t' <<<"$list")
  for fn in kernel32.dll$'\t'CreateProcessW kernel32.dll$'\t'GetFileInformationByHandleEx ntdll.dll$'\t'NtCreateFile; do
    grep -Fxq "$fn" <<<"$list" || fail "$label: expected an import of ${fn#*$'\t'} from ${fn%%$'\t'*}, found none"
  done
  # The failure dialog loads user32 only when it shows a box: a normal start never loads it.
  if grep -Fxq user32.dll <<<"$list"; then fail "$label: expected no import from user32.dll, found one"; fi

  types=$(resource_types "$dump")
  for type in "${required_resource_types[@]}"; do
    grep -xq "$type" <<<"$types" || fail "$label: expected a resource of type $type, found types: $(flat <<<"${types:-none}")"
  done

  if ! rc=$("$windres" -i "$exe" -O rc 2>&1); then
    fail "$label: expected resources readable by $windres, found: $(flat <<<"$rc")"
    return
  fi
  manifest=$(manifest_text "$rc")
  if [ -z "$manifest" ]; then
    fail "$label: expected a manifest readable as text, found none"
  else
    check_manifest "$label" "$manifest"
  fi
  check_version "$label" "$rc"
}

check_dll() {
  local label=DLL\ ${dll##*/} dump names
  read_dump "$label" "$dll" || return
  check_machine "$label" "$dump"
  is_dll "$dump" || fail "$label: expected the DLL characteristic, found none"
  # The launcher looks the entry point up by this exact name: a decorated
  # stdcall name (x86 without --kill-at) would not be found.
  names=$(exports "$dump")
  [ "$names" = run_code ] || fail "$label: expected exactly one export named run_code, found: $(flat <<<"${names:-none}")"
}

check_exe
check_dll
if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "OK: $arch ${exe##*/} and ${dll##*/} pass every check"
