#!/bin/bash
# Installs what building and testing need on a fresh Debian machine, and does
# nothing when everything is already there. Run as root (CI and the dev
# machines are). Idempotent: safe to call from every make target.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DEPS="$ROOT/build/deps"

PACKAGES=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 wine
  libzstd-dev zstd
  cmake make g++ dpkg-dev xz-utils time
  googletest
  python3-pefile osslsigncode openssl zip strace
  xvfb imagemagick
  qemu-system-x86 linux-image-amd64 busybox-static cpio kmod
  wine32:i386
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

updated=no
apt_update() {
  if [ "$updated" = no ]; then
    apt-get update -qq
    updated=yes
  fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  # 32-bit Wine, for the x86 suite that runs in a VM.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    updated=no
  fi
  apt_update
  # The kernel is only booted by the VM (scripts/vm-run.sh builds its own
  # initramfs): INITRD=No skips the distribution's initramfs, which is slow
  # to make and never used. Some i386 packages' triggers print "Exec format
  # error" on this kernel, which refuses 32-bit code; that is harmless.
  INITRD=No DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# apt-get source needs a deb-src entry; derive it from the machine's
# configured deb entries rather than naming any mirror here.
add_deb_src() {
  SRC_LIST=/etc/apt/sources.list.d/onefile-deb-src.sources
  if [ ! -f "$SRC_LIST" ] && ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$SRC_LIST"
    elif [ -f /etc/apt/sources.list ]; then
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/onefile-deb-src.list
    fi
    updated=no
  fi
  apt_update
}

# Unpacks Debian's source package PACKAGE into DEST.
unpack_source() {
  local package=$1 dest=$2 fetched=no v spec dsc
  add_deb_src
  mkdir -p "$DEPS/download"
  # The security archive may list a newer source version that its mirror does
  # not serve; try each version the index knows, newest first.
  for v in "" $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
    spec=$package${v:+=$v}
    if (cd "$DEPS/download" && rm -f ./"$package"_*.dsc && apt-get source --download-only -qq "$spec" >/dev/null 2>&1); then
      fetched=yes
      break
    fi
  done
  if [ "$fetched" = no ]; then
    echo "install-deps: could not download Debian's $package source package" >&2
    exit 1
  fi
  dsc="$(ls "$DEPS"/download/"$package"_*.dsc | head -n1)"
  rm -rf "$dest.tmp"
  dpkg-source --no-check -x "$dsc" "$dest.tmp" >/dev/null
  rm -rf "$dest" && mv "$dest.tmp" "$dest"
}

# zstd's C sources come from Debian's own libzstd source package, so the
# launcher links exactly the decoder the distribution ships.
ZSTD_SRC="$DEPS/zstd"
[ -f "$ZSTD_SRC/lib/zstd.h" ] || unpack_source libzstd "$ZSTD_SRC"

# Lua's interpreter, from Debian's lua5.4 source package: a real program that
# nobody here wrote, which the suite builds for Windows and packs.
LUA_SRC="$DEPS/lua"
[ -f "$LUA_SRC/src/lua.c" ] || unpack_source lua5.4 "$LUA_SRC"

# The decoder's default window limit (2^27) and the streaming API the
# launcher relies on are those of the 1.5 series.
version="$(sed -n 's/^#define ZSTD_VERSION_\(MAJOR\|MINOR\|RELEASE\) *\([0-9]*\).*/\2/p' "$ZSTD_SRC/lib/zstd.h" | paste -sd.)"
case "$version" in
  1.5.*) ;;
  *) echo "install-deps: zstd sources are version $version, need 1.5.x" >&2; exit 1 ;;
esac
