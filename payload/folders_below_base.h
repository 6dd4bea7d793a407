// The folders between a folder the launcher holds (the machine policy's, or
// the place an elevated cached directory goes below) and a run's directory.
// By path, a folder made first by someone else, a link at a folder's name or
// a file there would decide where the run goes: here each is made or opened
// as itself, relative to the one above, and judged before the next.
#pragma once

#include <windows.h>

// PATH, in place, as target_dir is taken: GetFullPathNameW's reading, a
// drive's root with its backslash. False when it does not fit.
bool take_full_path(wchar_t* path, size_t capacity);

// True when FOLDER is BASE_PATH or lies below it, as text (BASE_PATH may end
// in a backslash: a drive's root).
bool lies_within(const wchar_t* folder, const wchar_t* base_path);

// Makes or opens, one at a time below the held folder BASE (whose path is
// BASE_PATH, which FOLDER begins with), every folder of FOLDER: a missing
// one with target_directory_descriptor(), each one judged by
// directory_is_trusted. Returns FOLDER held as open_own_folder holds it, or
// null when one of them is not trusted, is a file or a link, or cannot be
// made, or has a name that ends in a dot or a space. BASE stays open;
// FOLDER equal to BASE_PATH returns a new handle to it.
HANDLE make_folders_below(HANDLE base, const wchar_t* base_path, const wchar_t* folder);

// The folder that an elevated cached directory's parents are made below:
// the one that the template's leading {CACHE_DIR} or {TEMP} stands for, in
// BASE_PATH (capacity in characters). False for any other template.
bool cached_template_base(wchar_t* base_path, size_t capacity);
