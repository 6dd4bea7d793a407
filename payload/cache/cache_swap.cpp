#include "payload/cache/cache_swap.h"

#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "payload/cache/cache_paths.h"
#include "payload/cache/unpacked_files.h"
#include "payload/directory_trust.h"
#include "payload/target_directory.h"
#include "shutdown/remove_tree.h"

#include <string.h>

enum { RENAME_BUFFER_SIZE = sizeof(FILE_RENAME_INFO) + CACHE_PATH_CAPACITY * sizeof(wchar_t) };

// The system's identity of an open directory, which a rename keeps.
static bool directory_identity(HANDLE directory, BY_HANDLE_FILE_INFORMATION& identity) {
    return GetFileInformationByHandle(directory, &identity) != FALSE;
}

static bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Opens `path` with `access` when it is still the directory `identity`
// names; else null. A handle held without delete sharing (ours included)
// keeps any open with delete access out, and a handle with delete access
// keeps out every open that does not share deletion (Wine's listings, a
// current directory): so the two kinds are traded, one closed before the
// other is opened, and this check closes the moment between.
static HANDLE reopen_same_directory(const wchar_t* path, DWORD access, const BY_HANDLE_FILE_INFORMATION& identity) {
    HANDLE directory = open_cache_directory(path, access);
    if (directory == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION found;
    if (directory_identity(directory, found) && same_identity(identity, found)) return directory;
    CloseHandle(directory);
    return nullptr;
}

// Renames the directory open as `directory` to `path`, never replacing
// anything there. Through the handle: nothing else can take the name's place.
static bool rename_open_directory(HANDLE directory, const wchar_t* path) {
    static unsigned char buffer[RENAME_BUFFER_SIZE];
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    const size_t length = text_length_within(path, CACHE_PATH_CAPACITY);
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    memcpy(rename->FileName, path, (length + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(directory, FileRenameInfo, rename, sizeof buffer);
}

// Renames the old directory, held as `old`, out of the final path; false
// while something of it is in use.
static bool rename_old_aside(HANDLE old, const wchar_t* final_dir) {
    // Wine renames a directory whose DLL a process has loaded: asked first.
    if (directory_in_use(old)) return false;
    wchar_t aside[CACHE_PATH_CAPACITY];
    make_aside_path(aside, final_dir);
    return rename_open_directory(old, aside);
}

bool move_old_aside(HANDLE old, const wchar_t* final_dir) {
    const bool moved = rename_old_aside(old, final_dir);
    if (moved) remove_tree_at(old);
    CloseHandle(old);
    return moved;
}

// The working directory takes the final name from the old one, which goes
// only once what the program wrote there is in the new one. When the new
// one cannot take the name, the old one is put back as it was.
static bool replace_old(HANDLE old, HANDLE working, const wchar_t* final_dir) {
    if (!rename_old_aside(old, final_dir)) {
        CloseHandle(old);
        return false;
    }
    const bool installed = rename_open_directory(working, final_dir);
    if (installed) carry_unpacked_files(old, working);
    if (installed || !rename_open_directory(old, final_dir)) remove_tree_at(old);
    CloseHandle(old);
    return installed;
}

static void release_target_dir_handle() {
    AcquireSRWLockExclusive(&target_dir_lock);
    CloseHandle(target_dir_handle);
    target_dir_handle = nullptr;
    ReleaseSRWLockExclusive(&target_dir_lock);
}

// The old final directory, opened to be removed, or null when it cannot be.
static HANDLE open_old_final_directory(const wchar_t* final_dir) {
    // Fails while a run of the old build holds it: this run stays in
    // its working directory, and the next start after that run swaps.
    HANDLE old = open_cache_directory(final_dir, cache_held_access | DELETE);
    if (old == INVALID_HANDLE_VALUE) return nullptr;
    // Judged again on the handle that removes it: what was examined may
    // have been swapped since. Only a directory holding the launcher's
    // record is ever emptied: a folder of the user's own at the final path
    // (an application's data folder of the same name, say) stays as it is.
    if (!directory_is_trusted(old, final_dir) || !holds_launcher_record(old)) {
        CloseHandle(old);
        return nullptr;
    }
    return old;
}

cached_outcome install_working_directory(const wchar_t* final_dir, const wchar_t* working_dir, bool replace,
                                         HANDLE* held_final) {
    BY_HANDLE_FILE_INFORMATION working_identity;
    if (!directory_identity(target_dir_handle, working_identity)) return CACHED_PER_RUN;
    HANDLE old = nullptr;
    if (replace) {
        old = open_old_final_directory(final_dir);
        if (old == nullptr) return CACHED_PER_RUN;
    }
    release_target_dir_handle();
    HANDLE working = reopen_same_directory(working_dir, cache_held_access | DELETE, working_identity);
    // Swapped for another in the moment between the handles: what is there
    // is not ours to run, and ours lies wherever it was moved.
    if (working == nullptr) {
        if (old != nullptr) CloseHandle(old);
        return CACHED_FALLBACK;
    }
    const bool installed =
        old == nullptr ? rename_open_directory(working, final_dir) : replace_old(old, working, final_dir);
    CloseHandle(working);
    const wchar_t* place = installed ? final_dir : working_dir;
    HANDLE held = reopen_same_directory(place, cache_held_access, working_identity);
    if (held == nullptr) return CACHED_FALLBACK;
    adopt_final_path(held);
    if (installed) {
        *held_final = held;
        return CACHED_READY;
    }
    // Another session's start got the name first, or the old directory
    // would not move: this run's working directory is its per-run one.
    AcquireSRWLockExclusive(&target_dir_lock);
    target_dir_handle = held;
    ReleaseSRWLockExclusive(&target_dir_lock);
    return CACHED_PER_RUN;
}
