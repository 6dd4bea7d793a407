// Removal of target directories that dead parents left behind (a parent
// killed from the task manager, a reported failure, a power cut).
#pragma once

#include <stddef.h>
#include <windows.h>

// True when `name` is exactly what the built-in template makes of a run:
// onefile_<pid>_<6 digits>_<11 base64url characters>. `pid` receives the
// parent's process id; the 6 digits and 11 characters start at *tail.
bool parse_leftover_name(const wchar_t* name, unsigned long* pid, const wchar_t** tail);

// Parent only, once it holds its own target directory: for every real
// directory directly in the folder that holds target_dir whose name matches,
// whose parent is not a live process, whose owner is the one the system gave
// the parent's own directory (this process's token owner on Windows) and in
// which no file is in use, renames it aside through a handle, then removes
// it through that handle. Anything else is never touched.
void sweep_leftovers();

// The same sweep with the owner that `directory` (a handle with READ_CONTROL)
// has: the cached mode's, beside its final directory.
void sweep_leftovers_owned_as(HANDLE directory);

// The same sweep with the owner to compare with given (for tests: Wine
// reports one owner for every file, so only this shows the check there).
void sweep_leftovers_owned_by(PSID owner);
