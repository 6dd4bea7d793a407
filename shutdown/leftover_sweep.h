// Removal of target directories that dead parents left behind (a parent
// killed from the task manager, a reported failure, a power cut).
#pragma once

#include <stddef.h>

// True when `name` is exactly what the built-in template makes of a run:
// onefile_<pid>_<6 digits>_<11 base64url characters>. `pid` receives the
// parent's process id; the 6 digits and 11 characters start at *tail.
bool parse_leftover_name(const wchar_t* name, unsigned long* pid, const wchar_t** tail);

// Parent only, before extracting: for every entry directly in the folder
// that holds target_dir whose name matches and whose parent is not a live
// process, renames it aside, then removes it. A tree that cannot be renamed
// (in use) is left alone; nothing else is ever touched.
void sweep_leftovers();
