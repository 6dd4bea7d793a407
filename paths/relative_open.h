// Opening (or creating) a name inside a directory that is held open, through
// the system's native open call with that directory's handle as the root: no
// path above it is looked up again, so no rename or link above can redirect
// the open.
#pragma once

#include <windows.h>

// Opens `name` inside `parent`: one component, or several joined by
// backslashes, the folders on the way then followed as the system finds
// them. `disposition` and `options` are the native open's (FILE_OPEN or
// FILE_CREATE; FILE_DIRECTORY_FILE, ...); a reparse point at the last
// component is always opened as itself (FILE_OPEN_REPARSE_POINT), never its
// target. `descriptor`, when not
// null, is given to what FILE_CREATE makes. The handle is synchronous and not
// inheritable. Returns null on failure with *error set to the Win32 code
// (ERROR_ALREADY_EXISTS when FILE_CREATE finds the name taken).
HANDLE open_relative(HANDLE parent, const wchar_t* name, size_t name_length, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options, SECURITY_DESCRIPTOR* descriptor, DWORD* error);

// A new handle to what `held` is open on, with a file position and (for a
// directory) a listing of its own, which a duplicate would share with
// `held`. As open_relative otherwise.
HANDLE reopen_held(HANDLE held, ACCESS_MASK access, ULONG share, ULONG options, DWORD* error);
