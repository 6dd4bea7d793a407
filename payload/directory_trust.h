// Whether an existing directory may be run from: the check a cached target
// directory must pass before its DLL is loaded.
#pragma once

#include <windows.h>

// True when `directory` (a handle with READ_CONTROL and FILE_READ_ATTRIBUTES,
// opened without following reparse points, from `path`) is a real
// directory, not a reparse point, owned by this process's token owner
// (unelevated only), SYSTEM or Administrators, and no other account may
// write to it, change its permissions or delete it; elevated, it must also
// lie on a volume that keeps permissions (volume_keeps_permissions).
// Anything that cannot be read counts as untrusted.
bool directory_is_trusted(HANDLE directory, const wchar_t* path);

// The check of a folder that every user's starts extract below (the
// machine policy's ExtractionBase): as directory_is_trusted's owner and
// DACL check, except that other accounts may create folders in it (only
// that: not add files, delete or change permissions). The volume is not
// judged here.
bool base_folder_is_trusted(HANDLE directory, const wchar_t* path);

// The same check of the owner and the DACL through the handle alone (for a
// handle already known to hold a real directory, such as a listed child
// opened by open_listed_child).
bool directory_is_trusted_at(HANDLE directory);

// True when `directory` holds the launcher's record (.onefile-record) as a
// plain file: the cached mode's record, or the empty one that marks a
// per-run directory.
bool holds_launcher_record(HANDLE directory);

// The proof that the launcher made `directory`, asked before anything in it
// is removed: it is trusted (directory_is_trusted_at) and holds the record.
// Only an account that may write the directory can have put the record
// there, and for an elevated process that is SYSTEM and Administrators
// alone: a directory of someone else's, moved where the launcher looks (an
// admin-only folder renamed into the temporary folder as a dead run's), has
// no record and is never emptied.
bool made_by_launcher(HANDLE directory);
