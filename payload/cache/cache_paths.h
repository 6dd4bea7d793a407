// The cached mode's places: paths beside the final directory, and opening a
// directory there as itself.
#pragma once

#include <windows.h>

enum { CACHE_PATH_CAPACITY = 4096 };

// Held for the run, as create_target_directory holds a per-run directory:
// listing rights make the handle count in the system's sharing checks, and
// without FILE_SHARE_DELETE no one can open the directory to rename or
// delete it while this process lives.
extern const DWORD cache_held_access;

// Opens the directory at `path` as itself (never a link's target), sharing
// reading and writing but not deletion. INVALID_HANDLE_VALUE on failure.
HANDLE open_cache_directory(const wchar_t* path, DWORD access);

// The folder that holds `path` (a full path).
void cache_folder_of(wchar_t* folder, const wchar_t* path);

// `directory`, a backslash and `name`.
void cache_path_in(wchar_t* path, const wchar_t* directory, const wchar_t* name);

// "onefile_<pid>_<6 digits>_<11 characters>" beside `final_dir`: the name of
// a per-run directory, so that the sweep removes it once this process is
// gone, whatever state it was left in.
void make_working_path(wchar_t* path, const wchar_t* final_dir);

// Another name of that form beside `final_dir`, under which an old
// directory is removed.
void make_aside_path(wchar_t* path, const wchar_t* final_dir);
