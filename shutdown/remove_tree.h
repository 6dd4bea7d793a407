// Removal of a directory with everything below it, by a walk of handles.
//
// Two duties, whoever else works in the same folders at the same time (the
// launcher may run elevated, and the temporary folder is writable by every
// process of the same user):
// - never remove anything outside the tree, even when another process swaps a
//   directory of the tree for a junction or link in the middle of the walk;
// - never fail because something is already gone.
// So no path is ever looked up twice: the walk opens each directory once,
// lists it through its handle, opens every child relative to its parent's
// handle as itself (a link is never followed), checks through the child's
// handle that it is what the listing named, and deletes through the handle.
#pragma once

#include <windows.h>

// Opens the directory at `path` (a full path) for removal: itself, never a
// link's target, sharing read, write and delete. Null when it cannot be
// opened; *error then holds the system's code.
HANDLE open_directory_for_removal(const wchar_t* path, DWORD* error);

// The same for the directory NAME (one component) inside the held folder
// PARENT, opened as itself even when it is a link.
HANDLE open_subdirectory_for_removal(HANDLE parent, const wchar_t* name, DWORD* error);

// Removes everything below the directory held by `directory` and marks the
// directory itself for deletion; it goes when the last handle to it closes
// (the caller closes its own). The handle needs DELETE, FILE_LIST_DIRECTORY,
// FILE_READ_ATTRIBUTES and FILE_WRITE_ATTRIBUTES access. Read-only files and
// directories are cleared first; a reparse point is removed as a link and
// never entered; entries that cannot be removed (in use, access denied) are
// passed over and the walk goes on with the rest. True when the directory is
// marked for deletion, false when something stays (or `directory` is not a
// real directory, which is then left alone). Safe to run on several threads
// at once on different handles; its state is on the caller's stack (about
// 25 KiB), no recursion.
bool remove_tree_at(HANDLE directory);

// Removes everything below the directory held by `directory`, like
// remove_tree_at, but leaves the directory itself (the handle needs no
// DELETE access). True when nothing is left in it.
bool empty_tree_at(HANDLE directory);

// Opens `path` with open_directory_for_removal and removes it. True when
// nothing is left at `path` (nothing there at all counts as done); a file at
// `path` is left alone and gives false.
bool remove_tree(const wchar_t* path);

// True while a file directly inside `directory` is in use by a process: open
// without write sharing, or mapped as an image (a loaded DLL). Both Windows
// and Wine refuse to open such a file for writing.
bool directory_in_use(HANDLE directory);

// Test seam: when set, called with a directory's handle and the name of a
// child just before the walk opens that child, so that a test can swap the
// child at the worst moment. Null in the launcher.
extern void (*remove_tree_before_open)(HANDLE parent, const wchar_t* name);

// A directory that is not a link or other reparse point (false for
// INVALID_FILE_ATTRIBUTES too); "." or "..", which a listing names.
bool is_real_directory(DWORD attributes);
bool is_dot_name(const wchar_t* name, size_t length);

// Opens the child that `entry` (from a listing of `parent` through its
// handle) names, relative to `parent`, as itself, and only when the open
// gives that very object: null when it is gone, or was swapped for something
// else since the listing (*error then ERROR_CANT_ACCESS_FILE).
HANDLE open_listed_child(HANDLE parent, const FILE_ID_BOTH_DIR_INFO* entry, ACCESS_MASK access, DWORD* error);
