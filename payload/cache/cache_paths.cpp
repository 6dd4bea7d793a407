/*
 * Composes path strings beside the final directory and opens directories by path; nothing here
 * creates, renames or deletes anything. Both name makers cut the final directory at its last
 * backslash and join a fresh name to what is left. Every path buffer passed in must hold
 * CACHE_PATH_CAPACITY units, since no size comes with it.
 */
#include "payload/cache/cache_paths.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "paths/path_spec.h"

#include <stdio.h>
#include <wchar.h>

const DWORD cache_held_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

HANDLE open_cache_directory(const wchar_t* path, DWORD access) {
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. A link opens
    // successfully too, as the link, so success alone does not prove a real directory.
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr /* lpSecurityAttributes */,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr /* hTemplateFile */);
}

void cache_path_in(wchar_t* path, const wchar_t* directory, const wchar_t* name) {
    text_copy(path, CACHE_PATH_CAPACITY, directory);
    text_append_char(path, CACHE_PATH_CAPACITY, L'\\');
    text_append(path, CACHE_PATH_CAPACITY, name);
}

void cache_folder_of(wchar_t* folder, const wchar_t* path) {
    text_copy(folder, CACHE_PATH_CAPACITY, path);
    wchar_t* last_backslash = wcsrchr(folder, L'\\');
    // limit_stop must not return: the next line writes through the pointer. "C:\a\b" leaves
    // "C:\a".
    if (last_backslash == nullptr) limit_stop();
    *last_backslash = L'\0';
}

void make_working_path(wchar_t* path, const wchar_t* final_dir) {
    wchar_t folder[CACHE_PATH_CAPACITY];
    cache_folder_of(folder, final_dir);
    wchar_t name[CACHE_PATH_CAPACITY];
    if (!expand_path_spec(name, L"onefile_{PID}_{TIME_US}_{RANDOM}", CACHE_PATH_CAPACITY)) limit_stop();
    cache_path_in(path, folder, name);
}

// Not through the template: within one run {TIME_US} and {RANDOM} keep the
// values the working directory got.
void make_aside_path(wchar_t* path, const wchar_t* final_dir) {
    wchar_t folder[CACHE_PATH_CAPACITY];
    cache_folder_of(folder, final_dir);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    wchar_t random[12];
    random_text_from_seed(static_cast<uint32_t>(counter.QuadPart) ^ static_cast<uint32_t>(GetCurrentProcessId()), random);
    char digits[32];
    // The remainder stays below 1000000 and is padded to six digits: a counter of 700 gives 100,
    // written "000100".
    snprintf(digits, sizeof digits, "onefile_%lu_%06lu_", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>((counter.QuadPart / 7) % 1000000));
    wchar_t name[CACHE_PATH_CAPACITY];
    widen_text(name, CACHE_PATH_CAPACITY, digits);
    text_append(name, CACHE_PATH_CAPACITY, random);
    cache_path_in(path, folder, name);
}
