// The small window that a windowed executable built with --progress shows
// while a long extraction runs: the product text as its title, the
// application's name, a bar and a Cancel button. It runs on the main thread,
// between the payload's reads: whoever shows it pumps its messages.
#pragma once

// Loads user32 (and gdi32, for the dialog font) and shows the window. False,
// with nothing shown, when either library or the window cannot be had.
bool progress_window_open(const wchar_t* title, const wchar_t* name);

// Moves the bar to `permille` of its length.
void progress_window_show(unsigned permille);

// Handles the messages waiting for the window; false once the user has asked
// to cancel (the Cancel button, or closing the window).
bool progress_window_pump();

void progress_window_close();
