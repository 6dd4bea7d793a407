// Folders that the launcher extracts below without having made them for the
// run: the machine policy's extraction folder, a user's folder inside it,
// and the administrators' folder an elevated start falls back to. Each is
// opened as itself, judged on the handle, and held for the process's life
// without delete sharing, so that the folder judged stays the one used.
#pragma once

#include <windows.h>

// What a held folder may do: list, make folders below, be judged.
extern const ACCESS_MASK held_folder_access;

enum folder_verdict {
    FOLDER_TRUSTED,
    FOLDER_MISSING,
    FOLDER_UNTRUSTED,       // a link, or others may change it
    FOLDER_UNSAFE_VOLUME,   // elevated, on a volume that keeps no permissions
    FOLDER_NOT_CREATED,
};

// The existing folder at `path`, judged by base_folder_is_trusted (others
// may make folders in it) and, elevated, by its volume. On FOLDER_TRUSTED
// *held receives the handle.
folder_verdict open_base_folder(const wchar_t* path, HANDLE* held);

// The folder `name` in the held folder `parent` (whose path is
// `parent_path`), created when missing with target_directory_descriptor(),
// judged by directory_is_trusted, its volume first. On FOLDER_TRUSTED *held
// receives the handle.
folder_verdict open_own_folder(HANDLE parent, const wchar_t* parent_path, const wchar_t* name, HANDLE* held);

// The path of what `folder` holds with every link resolved, without the
// \\?\ prefix, in `path` (capacity in characters). Returns what
// GetFinalPathNameByHandleW does: 0 on failure, `capacity` or more when the
// path does not fit (`path` is then unusable).
// A path that Windows would read as another folder ends the start
// (fatal_misread_path): it is never handed on.
DWORD held_folder_path(HANDLE folder, wchar_t* path, size_t capacity);
