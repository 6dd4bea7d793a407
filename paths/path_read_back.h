// A path taken from a held handle is handed on as text: to CreateProcessW,
// LoadLibraryExW, the application. Every Win32 call that takes a path runs
// it through GetFullPathNameW first, which drops a dot or a space that ends
// a folder's name (C:\Users\u\X.\app.dll becomes C:\Users\u\X\app.dll) and
// folds "." and ".." away: such a text names another folder, one its owner
// may fill. A path is handed on only once it is known to name what is held.
#pragma once

#include <windows.h>

// True when PATH (the final path of what HELD is open on, its \\?\ prefix
// taken off) reads back as itself (no name on it ends in a dot or a space, and
// GetFullPathNameW gives the same text) and opening it by that text finds the very
// object HELD is open on: the same file id, and PATH as its final path too
// (which names the volume). The second half catches a lossy final path,
// such as Wine 8.0's, which already drops the dot: there the text reads
// back as itself and still leads to the look-alike.
bool path_opens_as_held(const wchar_t* path, HANDLE held);

// Ends the start with one line that names PATH up to its first name that
// ends in a dot or a space (all of PATH when none does: the final path was
// already lossy, or a link on it changed) and says what to do.
[[noreturn]] void fatal_misread_path(const wchar_t* path);
