/*
 * Opens a folder by path or below an already held one, then decides from the open handle whether
 * the launcher may work in it. Both openers pass their handle and a trust result to one shared
 * step, which either hands the handle to the caller or closes it. A held folder's resolved path is
 * read back separately, from its handle.
 */
#include "payload/trusted_folder.h"

#include "launcher/bounded_text.h"
#include "paths/exe_path.h"
#include "paths/path_read_back.h"
#include "paths/relative_open.h"
#include "paths/token_elevation.h"
#include "paths/volume_permissions.h"
#include "payload/directory_trust.h"
#include "payload/target_directory.h"

#include <wchar.h>

enum { FOLDER_PATH_CAPACITY = 4096 };

// Listing and creating below, and reading what the checks read. No delete
// sharing: while the launcher holds the folder no one renames it away.
const ACCESS_MASK held_folder_access =
    FILE_LIST_DIRECTORY | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// Takes over `folder`: each refusal closes it and leaves *held unwritten. The volume is tested
// first, so its verdict wins even when `trusted` is false.
static folder_verdict judge(HANDLE folder, bool trusted, HANDLE* held) {
    if (token_is_elevated() && !volume_keeps_permissions(folder)) {
        CloseHandle(folder);
        return FOLDER_UNSAFE_VOLUME;
    }
    if (!trusted) {
        CloseHandle(folder);
        return FOLDER_UNTRUSTED;
    }
    *held = folder;
    return FOLDER_TRUSTED;
}

folder_verdict open_base_folder(const wchar_t* path, HANDLE* held) {
    HANDLE folder = CreateFileW(path, held_folder_access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr /* lpSecurityAttributes */,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr /* hTemplateFile */);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Any other failure, such as access denied, means something may be there, so it counts as
        // untrusted rather than missing.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FOLDER_MISSING : FOLDER_UNTRUSTED;
    }
    return judge(folder, base_folder_is_trusted(folder, path), held);
}

folder_verdict open_own_folder(HANDLE parent, const wchar_t* parent_path, const wchar_t* name, HANDLE* held) {
    DWORD error = 0;
    // Opens or creates in one step; the descriptor applies only to a new folder, so an existing
    // one must still pass the judgement below.
    HANDLE folder = open_relative(parent, name, wcslen(name), held_folder_access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  FILE_OPEN_IF, FILE_DIRECTORY_FILE, target_directory_descriptor(), &error);
    if (folder == nullptr) return FOLDER_NOT_CREATED;
    wchar_t path[FOLDER_PATH_CAPACITY];
    text_copy(path, FOLDER_PATH_CAPACITY, parent_path);
    text_append_char(path, FOLDER_PATH_CAPACITY, L'\\');
    text_append(path, FOLDER_PATH_CAPACITY, name);
    return judge(folder, directory_is_trusted(folder, path), held);
}

DWORD held_folder_path(HANDLE folder, wchar_t* path, size_t capacity) {
    const DWORD length = final_path_of(folder, path, capacity);
    if (length == 0 || length >= capacity) return length;
    remove_long_path_prefix(path);
    if (!path_opens_as_held(path, folder)) fatal_misread_path(path);
    // Still counts the removed prefix: \\?\C:\T gives 8, though `path` now holds 4 characters.
    return length;
}
