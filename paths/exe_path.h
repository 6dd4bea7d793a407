// The launcher's own executable path, and the canonical form in which two
// spellings of one file compare equal.
#pragma once

#include <stddef.h>

enum { EXE_PATH_CAPACITY = 4097, MODULE_PATH_CAPACITY = 4096 };

// The module file name as the system gives it: the path the parent holds
// and starts its child from. Filled by fill_module_path, once.
extern wchar_t module_path[MODULE_PATH_CAPACITY];
void fill_module_path();

// resolve true: the canonical form (final path, short directory names).
// resolve false: the module file name with its directory in short form.
// Both are cached; the caller must not change the text.
const wchar_t* exe_path(bool resolve);

// In place: final path of the file (when it can be opened), the \\?\ prefix
// taken off, then the directory part in short form.
void canonicalize_path(wchar_t* path, size_t capacity);

// The path of the open FILE with every link resolved, in the \\?\ form, as
// GetFinalPathNameByHandleW gives it (its length; `capacity` or more when it
// does not fit; 0 when the system cannot say).
unsigned long final_path_of(void* file, wchar_t* path, size_t capacity);

// In place: every component before the last backslash in short (8.3) form
// where the file system has one; the file name itself stays.
void shorten_directory(wchar_t* path, size_t capacity);

// In place: \\?\C:\dir\app.exe -> C:\dir\app.exe; \\?\UNC\server\share ->
// \\server\share. Volumes without a drive letter keep their prefix.
void remove_long_path_prefix(wchar_t* path);
