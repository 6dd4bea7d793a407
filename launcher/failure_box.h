// The message box of a failure that nobody would otherwise see. The
// launcher links launcher/failure_box.cpp; the test programs link a
// recording stand-in (tests/support/recorded_failure_box.cpp), so that a
// test can tell that a box was asked for without anyone clicking it away.
#pragma once

// Shows TEXT under TITLE and returns once the user has closed the box.
void show_failure_box(const wchar_t* title, const wchar_t* text);
