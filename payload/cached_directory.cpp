#include "payload/cached_directory.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "paths/path_spec.h"
#include "paths/relative_open.h"
#include "paths/token_elevation.h"
#include "payload/build_data.h"
#include "payload/cache_record.h"
#include "payload/directory_trust.h"
#include "payload/entry_name_check.h"
#include "payload/extraction.h"
#include "payload/payload_stream.h"
#include "payload/target_directory.h"
#include "shutdown/leftover_sweep.h"
#include "shutdown/remove_tree.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <stdio.h>
#include <string.h>

enum {
    CACHE_PATH_CAPACITY = 4096,
    LOCK_NAME_CAPACITY = 64,
    LOCK_WAIT_MS = 60000,
    RECORD_BUFFER_SIZE = 65536,
    RENAME_BUFFER_SIZE = sizeof(FILE_RENAME_INFO) + CACHE_PATH_CAPACITY * sizeof(wchar_t),
};

// Held for the run, as create_target_directory holds a per-run directory:
// listing rights make the handle count in the system's sharing checks, and
// without FILE_SHARE_DELETE no one can open the directory to rename or
// delete it while this process lives.
static const DWORD held_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

static wchar_t final_dir[CACHE_PATH_CAPACITY];
static wchar_t working_dir[CACHE_PATH_CAPACITY];
static HANDLE held_directory = INVALID_HANDLE_VALUE;
static unsigned char record_buffer[RECORD_BUFFER_SIZE];
static size_t record_fill = 0;
static HANDLE record_file = INVALID_HANDLE_VALUE;

static HANDLE open_directory(const wchar_t* path, DWORD access) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr /* lpSecurityAttributes */,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr /* hTemplateFile */);
}

static void path_in(wchar_t* path, const wchar_t* directory, const wchar_t* name) {
    text_copy(path, CACHE_PATH_CAPACITY, directory);
    text_append_char(path, CACHE_PATH_CAPACITY, L'\\');
    text_append(path, CACHE_PATH_CAPACITY, name);
}

static void folder_of(wchar_t* folder, const wchar_t* path) {
    text_copy(folder, CACHE_PATH_CAPACITY, path);
    wchar_t* last_backslash = wcsrchr(folder, L'\\');
    if (last_backslash == nullptr) limit_stop();
    *last_backslash = L'\0';
}

// "Local\onefile_cache_" and 16 hex digits of FNV-1a over the final path,
// folded to upper case as the file system compares names. One session's
// runs share it; another session's runs of the same directory, if any, are
// kept apart by the renames alone.
static void lock_name(wchar_t name[LOCK_NAME_CAPACITY]) {
    unsigned long long hash = 14695981039346656037ull;
    for (const wchar_t* c = final_dir; *c != L'\0'; c++) {
        const wchar_t upper = *c >= L'a' && *c <= L'z' ? static_cast<wchar_t>(*c - L'a' + L'A') : *c;
        hash = (hash ^ static_cast<unsigned short>(upper)) * 1099511628211ull;
    }
    char text[LOCK_NAME_CAPACITY];
    snprintf(text, sizeof text, "Local\\onefile_cache_%016llx", hash);
    widen_text(name, LOCK_NAME_CAPACITY, text);
}

// Any process of the session can create a named object first. An elevated
// start makes its lock owned by Administrators, which only an elevated
// process can name as owner, and waits only on a lock owned so: one that an
// unelevated process made (or any it cannot open) is passed over and the
// start works without a lock. The lock only saves simultaneous starts a
// second extraction; what keeps them apart is the renames (a start whose
// working directory cannot take the final name runs from it).
static bool made_by_an_administrator(HANDLE lock) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(lock, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr /* ppsidGroup */,
                        nullptr /* ppDacl */, nullptr /* ppSacl */, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool trusted = false;
    unsigned char sid[SECURITY_MAX_SID_SIZE];
    static const WELL_KNOWN_SID_TYPE owners[] = {WinBuiltinAdministratorsSid, WinLocalSystemSid};
    for (WELL_KNOWN_SID_TYPE type : owners) {
        DWORD size = sizeof sid;
        if (owner != nullptr && CreateWellKnownSid(type, nullptr /* DomainSid */, sid, &size) && EqualSid(owner, sid)) {
            trusted = true;
        }
    }
    LocalFree(descriptor);
    return trusted;
}

static HANDLE create_cache_lock(const wchar_t* name, bool elevated) {
    if (!elevated) return CreateMutexW(nullptr /* lpMutexAttributes */, FALSE /* bInitialOwner */, name);
    // Owned by Administrators; SYSTEM and Administrators alone may use it.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1,
                                                              &descriptor, nullptr /* SecurityDescriptorSize */)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE /* bInheritHandle */};
    HANDLE lock = CreateMutexW(&attributes, FALSE /* bInitialOwner */, name);
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (lock != nullptr && error == ERROR_ALREADY_EXISTS && !made_by_an_administrator(lock)) {
        CloseHandle(lock);
        return nullptr;
    }
    return lock;
}

// The owner that died holding it leaves it abandoned, which is ours then:
// whatever it left half done is a working directory, which the sweep takes.
// Null with *usable true: no lock to wait for (elevated, see above); null
// with *usable false: the run falls back to a per-run directory.
static HANDLE acquire_cache_lock(bool* usable) {
    wchar_t name[LOCK_NAME_CAPACITY];
    lock_name(name);
    const bool elevated = token_is_elevated();
    HANDLE lock = create_cache_lock(name, elevated);
    *usable = lock != nullptr || elevated;
    if (lock == nullptr) return nullptr;
    const DWORD waited = WaitForSingleObject(lock, LOCK_WAIT_MS);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return lock;
    CloseHandle(lock);
    *usable = false;
    return nullptr;
}

static void release_cache_lock(HANDLE lock) {
    if (lock == nullptr) return;
    ReleaseMutex(lock);
    CloseHandle(lock);
}

// --- The record.

static void record_flush() {
    DWORD written = 0;
    if (!WriteFile(record_file, record_buffer, static_cast<DWORD>(record_fill), &written, nullptr /* lpOverlapped */) ||
        written != record_fill) {
        fatal_system_error("Error, couldn't write the cache record.", GetLastError());
    }
    record_fill = 0;
}

static void record_make_room() {
    if (RECORD_BUFFER_SIZE - record_fill < CACHE_RECORD_ITEM_MAX) record_flush();
}

// Over the empty record that create_target_directory placed, held without
// sharing: a packed file of the record's name cannot take its place.
// Relative to the held working directory, as its entries are.
static void record_open() {
    wchar_t name[sizeof cache_record_name];
    widen_text(name, sizeof cache_record_name, cache_record_name);
    DWORD error = 0;
    record_file = open_relative(target_dir_handle, name, wcslen(name), GENERIC_WRITE, 0 /* share */, FILE_OVERWRITE,
                                FILE_NON_DIRECTORY_FILE, nullptr /* descriptor: inherited */, &error);
    if (record_file == nullptr) fatal_system_error("Error, couldn't write the cache record.", error);
    record_fill = cache_record_put_header(record_buffer, build_payload_identity);
}

static void record_close(unsigned long long count) {
    record_make_room();
    record_fill += cache_record_put_end(record_buffer + record_fill, count);
    record_flush();
    if (!CloseHandle(record_file)) fatal_system_error("Error, couldn't write the cache record.", GetLastError());
    record_file = INVALID_HANDLE_VALUE;
}

// True when the file `name` below target_dir exists with `size` bytes.
static bool file_is_whole(const wchar_t* name, unsigned long long size) {
    if (check_entry_name(name, text_length_within(name, CACHE_RECORD_NAME_CAPACITY)) != ENTRY_NAME_SAFE) return false;
    wchar_t path[CACHE_PATH_CAPACITY];
    path_in(path, target_dir, name);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    return ((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == size;
}

// Reads the record below target_dir through a fixed buffer, checking each
// file as its entry comes: the record names this payload, ends where it
// should, and every file it lists is there with its size.
static bool record_matches() {
    wchar_t path[CACHE_PATH_CAPACITY];
    wchar_t name[sizeof cache_record_name];
    widen_text(name, sizeof cache_record_name, cache_record_name);
    path_in(path, target_dir, name);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr /* lpSecurityAttributes */, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr /* hTemplateFile */);
    if (file == INVALID_HANDLE_VALUE) return false;
    static cache_record_reader reader;
    cache_record_start(reader);
    size_t fill = 0, at = 0;
    bool at_end_of_file = false, matches = false;
    for (;;) {
        size_t used = 0;
        const cache_record_item item = cache_record_next(reader, record_buffer + at, fill - at, &used);
        at += used;
        if (item == RECORD_BAD) break;
        if (item == RECORD_HEADER && memcmp(reader.identity, build_payload_identity, CACHE_IDENTITY_SIZE) != 0) break;
        if (item == RECORD_ENTRY && !file_is_whole(reader.name, reader.size)) break;
        if (item == RECORD_END) {
            DWORD extra = 0;
            unsigned char byte;
            matches = at == fill && ReadFile(file, &byte, 1, &extra, nullptr /* lpOverlapped */) && extra == 0;
            break;
        }
        if (item != RECORD_NEED_MORE) continue;
        if (at_end_of_file) break;
        memmove(record_buffer, record_buffer + at, fill - at);
        fill -= at;
        at = 0;
        DWORD read = 0;
        if (!ReadFile(file, record_buffer + fill, static_cast<DWORD>(RECORD_BUFFER_SIZE - fill), &read,
                      nullptr /* lpOverlapped */)) {
            break;
        }
        at_end_of_file = read == 0;
        fill += read;
    }
    CloseHandle(file);
    return matches;
}

// --- Extraction into a working directory.

// "onefile_<pid>_<6 digits>_<11 characters>" beside the final directory:
// the name of a per-run directory, so that the sweep removes it once this
// process is gone, whatever state it was left in.
static void make_working_path(wchar_t* path) {
    wchar_t folder[CACHE_PATH_CAPACITY];
    folder_of(folder, final_dir);
    wchar_t name[CACHE_PATH_CAPACITY];
    if (!expand_path_spec(name, L"onefile_{PID}_{TIME_US}_{RANDOM}", CACHE_PATH_CAPACITY)) limit_stop();
    path_in(path, folder, name);
}

// The whole payload into a new working directory, made (and held, see
// create_target_directory) at the first entry so that a payload failing
// before it leaves nothing; the record last. False for an archive without
// entries, which has nothing to cache.
static bool extract_into_working_directory() {
    make_working_path(working_dir);
    text_copy(target_dir, TARGET_DIR_CAPACITY, working_dir);
    payload_open();
    unsigned long long count = 0;
    for (;;) {
        payload_read_name();
        if (entry_name[0] == L'\0') break;
        build_entry_path();
        if (count == 0) {
            create_target_directory();
            sweep_leftovers();  // working directories of killed starts, beside ours
            record_open();
        }
        const unsigned long long size = extract_entry();
        record_make_room();
        record_fill += cache_record_put_entry(record_buffer + record_fill, entry_name, size);
        count++;
    }
    finish_extraction();
    payload_close();
    if (count == 0) return false;
    record_close(count);
    return true;
}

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
    HANDLE directory = open_directory(path, access);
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

// A name beside the final directory under which the old one is removed:
// named like a run of this process, so that the sweep takes it if we die.
static void make_aside_path(wchar_t* path) {
    wchar_t folder[CACHE_PATH_CAPACITY];
    folder_of(folder, final_dir);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    wchar_t random[12];
    random_text_from_seed(static_cast<uint32_t>(counter.QuadPart) ^ static_cast<uint32_t>(GetCurrentProcessId()), random);
    char digits[32];
    snprintf(digits, sizeof digits, "onefile_%lu_%06lu_", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>((counter.QuadPart / 7) % 1000000));
    wchar_t name[CACHE_PATH_CAPACITY];
    widen_text(name, CACHE_PATH_CAPACITY, digits);
    text_append(name, CACHE_PATH_CAPACITY, random);
    path_in(path, folder, name);
}

// The old final directory goes aside and is removed. False while any run
// holds it (its handle shares no deletion) or it cannot be moved.
static bool move_old_aside(HANDLE old) {
    // Wine renames a directory whose DLL a process has loaded: asked first.
    if (directory_in_use(old)) {
        CloseHandle(old);
        return false;
    }
    wchar_t aside[CACHE_PATH_CAPACITY];
    make_aside_path(aside);
    const bool moved = rename_open_directory(old, aside);
    if (moved) remove_tree_at(old);
    CloseHandle(old);
    return moved;
}

static void release_target_dir_handle() {
    AcquireSRWLockExclusive(&target_dir_lock);
    CloseHandle(target_dir_handle);
    target_dir_handle = nullptr;
    ReleaseSRWLockExclusive(&target_dir_lock);
}

// The working directory (target_dir, held as target_dir_handle) takes the
// final name, the old final directory, if `replace`, going first.
static cached_outcome install_working_directory(bool replace) {
    BY_HANDLE_FILE_INFORMATION working_identity;
    if (!directory_identity(target_dir_handle, working_identity)) return CACHED_PER_RUN;
    HANDLE old = nullptr;
    if (replace) {
        // Fails while a run of the old build holds it: this run stays in
        // its working directory, and the next start after that run swaps.
        old = open_directory(final_dir, held_access | DELETE);
        if (old == INVALID_HANDLE_VALUE) return CACHED_PER_RUN;
        // Judged again on the handle that removes it: what was examined may
        // have been swapped since. Elevated, only a directory holding the
        // launcher's record is ever emptied.
        if (!directory_is_trusted(old, final_dir) || (token_is_elevated() && !holds_launcher_record(old))) {
            CloseHandle(old);
            return CACHED_PER_RUN;
        }
    }
    release_target_dir_handle();
    HANDLE working = reopen_same_directory(working_dir, held_access | DELETE, working_identity);
    // Swapped for another in the moment between the handles: what is there
    // is not ours to run, and ours lies wherever it was moved.
    if (working == nullptr) {
        if (old != nullptr) CloseHandle(old);
        return CACHED_FALLBACK;
    }
    const bool installed = (old == nullptr || move_old_aside(old)) && rename_open_directory(working, final_dir);
    CloseHandle(working);
    const wchar_t* place = installed ? final_dir : working_dir;
    HANDLE held = reopen_same_directory(place, held_access, working_identity);
    if (held == nullptr) return CACHED_FALLBACK;
    adopt_final_path(held);
    if (installed) {
        held_directory = held;
        return CACHED_READY;
    }
    // Another session's start got the name first, or the old directory
    // would not move: this run's working directory is its per-run one.
    AcquireSRWLockExclusive(&target_dir_lock);
    target_dir_handle = held;
    ReleaseSRWLockExclusive(&target_dir_lock);
    return CACHED_PER_RUN;
}

static cached_outcome extract_and_install(bool replace) {
    if (!extract_into_working_directory()) return CACHED_FALLBACK;
    const cached_outcome outcome = install_working_directory(replace);
    // A per-run directory is this run's to remove at its end.
    if (outcome == CACHED_PER_RUN) cleanup_enabled = true;
    return outcome;
}

// --- The decision.

enum final_state { FINAL_MISSING, FINAL_USABLE, FINAL_STALE, FINAL_UNTRUSTED };

// Opens the final directory for the run and judges it. On FINAL_USABLE
// the handle is kept in held_directory.
// Working directories of killed starts, beside the final directory, owned
// as the system made ours.
static void sweep_beside(HANDLE directory) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(directory, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr /* ppsidGroup */,
                        nullptr /* ppDacl */, nullptr /* ppSacl */, &descriptor) != ERROR_SUCCESS) {
        return;
    }
    sweep_leftovers_owned_by(owner);
    LocalFree(descriptor);
}

static final_state examine_final_directory() {
    HANDLE directory = open_directory(final_dir, held_access);
    if (directory == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FINAL_MISSING : FINAL_UNTRUSTED;
    }
    if (!directory_is_trusted(directory, final_dir)) {
        CloseHandle(directory);
        return FINAL_UNTRUSTED;
    }
    // The record and files are read, and the child loads, below the path no link can redirect.
    adopt_final_path(directory);
    if (!record_matches()) {
        CloseHandle(directory);
        return FINAL_STALE;
    }
    held_directory = directory;
    sweep_beside(directory);
    return FINAL_USABLE;
}

cached_outcome prepare_cached_directory() {
    text_copy(final_dir, CACHE_PATH_CAPACITY, target_dir);
    bool usable = false;
    HANDLE lock = acquire_cache_lock(&usable);
    if (!usable) return CACHED_FALLBACK;
    cached_outcome outcome = CACHED_FALLBACK;
    switch (examine_final_directory()) {
    case FINAL_USABLE: outcome = CACHED_READY; break;
    case FINAL_MISSING: outcome = extract_and_install(false); break;
    case FINAL_STALE: outcome = extract_and_install(true); break;
    case FINAL_UNTRUSTED: outcome = CACHED_FALLBACK; break;
    }
    release_cache_lock(lock);
    return outcome;
}

void* cached_directory_handle() { return held_directory == INVALID_HANDLE_VALUE ? nullptr : held_directory; }
