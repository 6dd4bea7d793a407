// Whether an existing directory may be run from: the check a cached target
// directory must pass before its DLL is loaded.
#pragma once

#include <windows.h>

// True when `directory` (a handle with READ_CONTROL and FILE_READ_ATTRIBUTES,
// opened without following reparse points, from `path`) is a real
// directory, not a reparse point, owned by this process's token owner, SYSTEM or
// Administrators, and no other account may write to it, change its
// permissions or delete it. Anything that cannot be read counts as untrusted.
bool directory_is_trusted(HANDLE directory, const wchar_t* path);
