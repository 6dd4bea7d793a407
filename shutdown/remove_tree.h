// Removal of a directory with everything below it, by a walk of our own.
#pragma once

// Removes the directory at `path` (a full path, at most 4096 characters)
// with all it holds. Paths of any length below it are reached through the
// \\?\ form; read-only files and directories are cleared first; a reparse
// point (junction, symbolic link) is removed as a link and never entered,
// so what it points at is untouched. Entries that cannot be removed (files
// in use, access denied) are passed over and the walk goes on with the rest.
// Returns whether nothing is left at `path`; a file at `path` is left alone
// and gives false. Safe to run on several threads at once: all its state is
// on the caller's stack (about 28 KiB).
bool remove_tree(const wchar_t* path);
