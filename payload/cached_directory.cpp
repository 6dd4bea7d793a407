#include "payload/cached_directory.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "paths/path_spec.h"
#include "payload/build_data.h"
#include "payload/cache_record.h"
#include "payload/directory_trust.h"
#include "payload/extraction.h"
#include "payload/payload_stream.h"
#include "payload/target_directory.h"
#include "shutdown/leftover_sweep.h"
#include "shutdown/remove_tree.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

enum {
    CACHE_PATH_CAPACITY = 4096,
    LOCK_NAME_CAPACITY = 64,
    LOCK_WAIT_MS = 60000,
    RECORD_BUFFER_SIZE = 65536,
    RENAME_BUFFER_SIZE = sizeof(FILE_RENAME_INFO) + CACHE_PATH_CAPACITY * sizeof(wchar_t),
};

// Held for the run: listing rights make the handle count in the system's
// sharing checks, and without FILE_SHARE_DELETE no one can open the
// directory to rename or delete it while this process lives.
static const DWORD held_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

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

// The owner that died holding it leaves it abandoned, which is ours then:
// whatever it left half done is a working directory, which the sweep takes.
static HANDLE acquire_cache_lock() {
    wchar_t name[LOCK_NAME_CAPACITY];
    lock_name(name);
    HANDLE lock = CreateMutexW(nullptr /* lpMutexAttributes */, FALSE /* bInitialOwner */, name);
    if (lock == nullptr) return nullptr;
    const DWORD waited = WaitForSingleObject(lock, LOCK_WAIT_MS);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return lock;
    CloseHandle(lock);
    return nullptr;
}

static void release_cache_lock(HANDLE lock) {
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

// CREATE_NEW: a packed file of the record's name would otherwise be lost.
static void record_open() {
    wchar_t path[CACHE_PATH_CAPACITY];
    wchar_t name[sizeof cache_record_name];
    widen_text(name, sizeof cache_record_name, cache_record_name);
    path_in(path, target_dir, name);
    record_file = CreateFileW(path, GENERIC_WRITE, 0 /* dwShareMode */, nullptr /* lpSecurityAttributes */, CREATE_NEW,
                              0 /* dwFlagsAndAttributes */, nullptr /* hTemplateFile */);
    if (record_file == INVALID_HANDLE_VALUE) fatal_system_error("Error, couldn't write the cache record.", GetLastError());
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

// The whole payload below target_dir, then the record.
static void extract_with_record() {
    payload_open();
    record_open();
    unsigned long long count = 0;
    for (;;) {
        payload_read_name();
        if (entry_name[0] == L'\0') break;
        build_entry_path();
        const unsigned long long size = extract_entry();
        record_make_room();
        record_fill += cache_record_put_entry(record_buffer + record_fill, entry_name, size);
        count++;
    }
    payload_close();
    record_close(count);
}

static HANDLE extract_into_working_directory() {
    make_working_path(working_dir);
    text_copy(target_dir, TARGET_DIR_CAPACITY, working_dir);
    create_target_directory();
    HANDLE working = open_directory(working_dir, held_access | DELETE);
    if (working == INVALID_HANDLE_VALUE) fatal_system_error("Error, couldn't create target directory.", GetLastError());
    extract_with_record();
    return working;
}

// Renames the directory open as `directory` to `path`, never replacing
// anything there. Through the handle: the directory stays held throughout.
static bool rename_held(HANDLE directory, const wchar_t* path) {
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

// The working directory takes the final name. False when that cannot be
// done now: an old final directory still in use, or one that appeared
// meanwhile from a run in another session.
static bool install_working_directory(HANDLE working, bool replace) {
    if (replace) {
        // Fails while any run holds the old directory (sharing violation).
        HANDLE old = open_directory(final_dir, held_access | DELETE);
        if (old == INVALID_HANDLE_VALUE) return false;
        wchar_t aside[CACHE_PATH_CAPACITY];
        make_aside_path(aside);
        const bool moved = rename_held(old, aside);
        CloseHandle(old);
        if (!moved) return false;
        const bool installed = rename_held(working, final_dir);
        remove_tree(aside);
        return installed;
    }
    return rename_held(working, final_dir);
}

// --- The decision.

enum final_state { FINAL_MISSING, FINAL_USABLE, FINAL_STALE, FINAL_UNTRUSTED };

// Opens the final directory for the run and judges it. On FINAL_USABLE
// the handle is kept in held_directory.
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
    if (!record_matches()) {
        CloseHandle(directory);
        return FINAL_STALE;
    }
    held_directory = directory;
    return FINAL_USABLE;
}

// The system's identity of the directory open as `directory`, which a
// rename keeps.
static bool directory_identity(HANDLE directory, BY_HANDLE_FILE_INFORMATION& identity) {
    return GetFileInformationByHandle(directory, &identity) != FALSE;
}

static bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The handle that renamed the directory holds delete access, which would
// keep even listing it from other programs that do not share delete (Wine's
// FindFirstFileW is one). It is traded for one without: the new handle can
// only be opened once the old one is closed, so the directory is checked to
// be the very one that was renamed.
static bool hold_installed_directory(HANDLE working) {
    BY_HANDLE_FILE_INFORMATION renamed, found;
    const bool known = directory_identity(working, renamed);
    CloseHandle(working);
    HANDLE directory = open_directory(final_dir, held_access);
    if (directory == INVALID_HANDLE_VALUE) return false;
    if (!known || !directory_identity(directory, found) || !same_identity(renamed, found)) {
        CloseHandle(directory);
        return false;
    }
    held_directory = directory;
    return true;
}

static cached_outcome extract_and_install(bool replace) {
    HANDLE working = extract_into_working_directory();
    if (install_working_directory(working, replace)) {
        text_copy(target_dir, TARGET_DIR_CAPACITY, final_dir);
        // Swapped for another in the moment between the handles: not ours to run.
        return hold_installed_directory(working) ? CACHED_READY : CACHED_FALLBACK;
    }
    // Run from the working directory, which is this run's alone, and
    // remove it at the end; the next start after the old run swaps.
    CloseHandle(working);
    cleanup_enabled = true;
    return CACHED_PER_RUN;
}

cached_outcome prepare_cached_directory() {
    text_copy(final_dir, CACHE_PATH_CAPACITY, target_dir);
    HANDLE lock = acquire_cache_lock();
    if (lock == nullptr) return CACHED_FALLBACK;
    sweep_leftovers();  // working directories of killed starts, beside the final one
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
