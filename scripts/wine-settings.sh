# Wine settings for one architecture, sourced by the Wine scripts with $arch
# and $ROOT set. Each architecture has its own private prefix: a 32-bit
# prefix holds only the 32-bit system, half the size of a 64-bit one, which
# matters when it is made under emulation.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
case "$arch" in
  x64)
    export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix}"
    WINE_LOADER=/usr/lib/wine/wine64
    ;;
  x86)
    export WINEPREFIX="${WINEPREFIX:-$ROOT/build/vm/wineprefix-x86}"
    export WINEARCH=win32
    WINE_LOADER=/usr/lib/wine/wine
    ;;
  *)
    echo "unknown architecture '$arch' (x86 or x64)" >&2
    exit 2
    ;;
esac
