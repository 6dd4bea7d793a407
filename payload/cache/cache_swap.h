// Putting a filled working directory in the final directory's place.
#pragma once

#include "payload/cache/cached_directory.h"

#include <windows.h>

// The working directory (`working_dir`, held as target_dir_handle) takes the
// name `final_dir`, the old final directory going first when `replace`
// (moved aside and removed; only when no run holds it and, judged on the
// handle that removes it, it may be trusted, and elevated only when it holds
// the launcher's record). CACHED_READY with the final directory held in
// *held; CACHED_PER_RUN when the working directory stays where it is (the
// old directory is in use, or another session's start got the name first),
// held as target_dir_handle again; CACHED_FALLBACK when what is at the
// working path is no longer ours.
cached_outcome install_working_directory(const wchar_t* final_dir, const wchar_t* working_dir, bool replace,
                                         HANDLE* held);

// Moves the directory held as `old` (opened with DELETE) aside, under a name
// beside `final_dir` that the sweep would take, and removes it there; closes
// `old`. False while any file in it is in use or it cannot be moved.
bool move_old_aside(HANDLE old, const wchar_t* final_dir);
