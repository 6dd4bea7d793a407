// What an executable built with --progress shows while the parent extracts:
// nothing for the first half second, so that a short start costs nothing;
// then a small window (a windowed executable) or one line on standard error
// (a console executable whose standard error is a console), until the
// extraction ends. Cancel, or closing the window, ends the run as a console
// event would.
#pragma once

// Parent only, at the start of the run: watches the payload's reads from
// here on when the executable was built with --progress.
void progress_start();

// Closes the window or clears the line: before the child starts, which is
// then the only thing on screen.
void progress_finish();

// Test seam: milliseconds to pause at each decoder call while the progress
// is watched, so that a test sees a long extraction of a small payload. 0 in
// the launcher.
extern unsigned progress_pace_ms;
