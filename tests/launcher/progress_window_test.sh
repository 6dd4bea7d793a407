#!/bin/bash
# The progress of a long extraction as a user sees it (onefile build
# --progress), on a virtual X server of its own (Xvfb) and in a Wine prefix
# of its own, whose desktop is drawn on that server:
# - a windowed executable still extracting after half a second shows its
#   window (title, the application's name, a bar, Cancel), photographed while
#   up; it is gone before the application starts;
# - Cancel, or closing the window, ends the run with 0xC000013A: a per-run
#   directory removed, a cached working directory left to the next start;
# - a short start shows nothing and loads no window library;
# - a console executable prints one line on its console, nothing into a pipe.
# The screenshot of the window is kept as TEST_DIR/progress_window.png.
#   progress_window_test.sh TEST_DIR ARCH
set -u
[ $# -eq 2 ] || { echo "usage: $0 TEST_DIR ARCH" >&2; exit 2; }
test_dir=$(cd "$1" && pwd)
arch=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
e2e="$test_dir/e2e"

if [ -z "${PROGRESS_TEST_INNER:-}" ]; then
  work=$(mktemp -d)
  xvfb_pid=
  trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid"; rm -rf "$work"' EXIT
  # -displayfd: the server picks a free display and writes its number.
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
  DISPLAY=":$(tr -d '\n' <"$work/display")" PROGRESS_TEST_INNER=1 PROGRESS_WORK="$work" \
    WINEPREFIX="$test_dir/progress_wineprefix" bash "$root/scripts/wine-session.sh" --arch "$arch" bash "$0" "$@"
  exit $?
fi

work=$PROGRESS_WORK
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
source "$root/scripts/wine-settings.sh"
run() { "$WINE_LOADER" "$@"; }
win() { echo "Z:${1//\//\\}"; }
# value FILE LABEL: the value of the first "LABEL=" line.
value() { tr -d '\r' <"$1" | sed -n "s/^$2=//p" | head -1; }

# No window manager runs on the virtual screen: Wine draws the windows'
# frames and captions itself, as a desktop would show them.
run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

temp="$work/temp"
mkdir -p "$temp"
leftovers() { find "$1" -maxdepth 1 -name 'onefile_*' 2>/dev/null | wc -l; }

# 1. The window, up and photographed; gone before the application runs.
run "$test_dir/progress_watch.exe" "$(win "$e2e/progress_slow.exe")" "$(win "$temp")" "Progress Test" watch \
  "$(win "$work/shot_taken")" >"$work/watch" 2>&1 &
watcher=$!
for _ in $(seq 600); do grep -q "^bar_colour=" "$work/watch" && break; sleep 0.1; done
if grep -q "^bar_colour=" "$work/watch"; then
  /usr/bin/import -display "$DISPLAY" -window root "$work/shot.png"
fi
touch "$work/shot_taken"
wait "$watcher"
[ "$(value "$work/watch" window)" = up ] || fail "no progress window appeared: $(cat "$work/watch")"
[ "$(value "$work/watch" title)" = "Progress Test" ] || fail "the window's title: $(value "$work/watch" title)"
[ "$(value "$work/watch" label)" = "Starting Progress Test…" ] || fail "the window's label: $(value "$work/watch" label)"
[ "$(value "$work/watch" cancel_button)" = yes ] || fail "the window has no Cancel button"
[ "$(value "$work/watch" still_up)" = yes ] || fail "the window was gone before the screenshot was taken"
[ "$(value "$work/watch" progress_window)" = "[absent]" ] || fail "the application saw the window: $(cat "$work/watch")"
[ "$(value "$work/watch" exit)" = 0x00000000 ] || fail "the run's status: $(value "$work/watch" exit)"
[ "$(leftovers "$temp")" -eq 0 ] || fail "the run left its directory"

# The screenshot: not blank, and the bar's done part drawn in the selection
# colour inside the window's bar.
if [ -f "$work/shot.png" ]; then
  colours=$(/usr/bin/convert "$work/shot.png" -format %k info:)
  [ "$colours" -gt 4 ] || fail "the screenshot is blank ($colours colours)"
  IFS=, read -r cx cy _ _ <<<"$(value "$work/watch" client)"
  IFS=, read -r r g b <<<"$(value "$work/watch" bar_colour)"
  bar_hex=$(printf '#%02X%02X%02X' "$r" "$g" "$b")
  done_pixels=$(/usr/bin/convert "$work/shot.png" -crop "326x18+$((cx + 17))+$((cy + 43))" txt:- | grep -c "$bar_hex")
  [ "$done_pixels" -gt 0 ] || fail "no part of the bar is drawn in $bar_hex"
  IFS=, read -r fx fy fw fh <<<"$(value "$work/watch" frame)"
  /usr/bin/convert "$work/shot.png" -crop "$((fw + 24))x$((fh + 24))+$((fx - 12))+$((fy - 12))" +repage \
    "$test_dir/progress_window.png"
else
  fail "no screenshot was taken"
fi

# 2. Cancel pressed in a per-run start: interrupted, the directory removed,
# the application never started. The payload's last file lies in a folder,
# which is the one being written when Cancel takes effect.
run "$test_dir/progress_watch.exe" "$(win "$e2e/progress_slow_nested.exe")" "$(win "$temp")" "Progress Test" click \
  >"$work/click" 2>&1
[ "$(value "$work/click" window)" = up ] || fail "cancel: no window: $(cat "$work/click")"
[ "$(value "$work/click" exit)" = 0xC000013A ] || fail "cancel: the run's status: $(value "$work/click" exit)"
grep -q "^progress_window=" "$work/click" && fail "cancel: the application ran"
[ "$(leftovers "$temp")" -eq 0 ] || fail "cancel: the directory was not removed"

# 3. The window closed in a cached first start: interrupted, the working
# directory left beside the final one, which the next start sweeps.
cache="$temp/progress_cache"
run "$test_dir/progress_watch.exe" "$(win "$e2e/progress_slow_cached.exe")" "$(win "$temp")" "Progress Test" close \
  >"$work/close" 2>&1
[ "$(value "$work/close" exit)" = 0xC000013A ] || fail "close: the run's status: $(value "$work/close" exit)"
[ -e "$cache/Progress Test" ] && fail "close: the cached directory was installed"
[ "$(leftovers "$cache")" -eq 1 ] || fail "close: expected the working directory left, found $(leftovers "$cache")"
touch "$work/no_wait"
run "$test_dir/progress_watch.exe" "$(win "$e2e/progress_slow_cached.exe")" "$(win "$temp")" "Progress Test" watch \
  "$(win "$work/no_wait")" >"$work/again" 2>&1
[ "$(value "$work/again" exit)" = 0x00000000 ] || fail "next cached start: $(cat "$work/again")"
[ -f "$cache/Progress Test/progress_app.dll" ] || fail "next cached start: nothing installed"
[ "$(leftovers "$cache")" -eq 0 ] || fail "next cached start: the working directory was not swept"

# 4. A short start: no window, and no window library loaded by either process.
run "$test_dir/progress_watch.exe" "$(win "$e2e/progress_quick.exe")" "$(win "$temp")" "Progress Test" watch \
  "$(win "$work/no_wait")" >"$work/quick" 2>&1
[ "$(value "$work/quick" window)" = none ] || fail "a short start showed a window"
[ "$(value "$work/quick" exit)" = 0x00000000 ] || fail "the short start's status: $(value "$work/quick" exit)"
WINEDEBUG=+loaddll "$WINE_LOADER" "$e2e/progress_quick.exe" >"$work/loaded" 2>&1
grep -q 'argc=' "$work/loaded" || fail "the short start did not run: $(tail -3 "$work/loaded")"
grep -qi 'user32\|comctl32' "$work/loaded" && fail "a short start loaded a window library: $(grep -i 'user32\|comctl32' "$work/loaded" | head -2)"

# 5. A console executable (onefile build --console).
cp "$e2e/progress_slow_console.exe" "$work/console.exe"
# Wine's console draws through terminal sequences, between the application's pieces of text too.
script -qfec "'$WINE_LOADER' '$work/console.exe'" /dev/null </dev/null 2>&1 |
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' >"$work/console"
grep -aq "Progress Test: unpacking [0-9]*%" "$work/console" || fail "no progress line on the console: $(tr '\r' '\n' <"$work/console" | tail -3)"
grep -aq "progress_window=\[absent\]" "$work/console" || fail "the console run's application did not run"
run "$work/console.exe" 2>"$work/piped_err" >/dev/null
grep -aq "unpacking" "$work/piped_err" && fail "a progress line went into a pipe"

[ "$failures" -eq 0 ] && echo "OK: the progress window shows, cancels and goes; a short start shows nothing"
exit $((failures > 0))
