#include "shutdown/leftover_sweep.h"

#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "shutdown/remove_tree.h"

#include <windows.h>
#include <stdio.h>
#include <wchar.h>

enum { SWEEP_PATH_CAPACITY = 4096, TIME_DIGITS = 6, RANDOM_CHARACTERS = 11, PID_DIGITS_MAX = 10 };

static const wchar_t name_prefix[] = L"onefile_";

static bool is_digit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

static bool is_random_character(wchar_t c) {
    return is_digit(c) || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'-' || c == L'_';
}

bool parse_leftover_name(const wchar_t* name, unsigned long* pid, const wchar_t** tail) {
    const size_t prefix_length = sizeof name_prefix / sizeof name_prefix[0] - 1;
    if (wcsncmp(name, name_prefix, prefix_length) != 0) return false;
    const wchar_t* next = name + prefix_length;
    unsigned long long value = 0;
    int digits = 0;
    for (; is_digit(*next); next++, digits++) {
        if (digits == PID_DIGITS_MAX) return false;
        value = value * 10 + static_cast<unsigned>(*next - L'0');
    }
    if (digits == 0 || value > 0xFFFFFFFFull || *next != L'_') return false;
    *tail = ++next;
    for (int i = 0; i < TIME_DIGITS; i++, next++) {
        if (!is_digit(*next)) return false;
    }
    if (*next++ != L'_') return false;
    for (int i = 0; i < RANDOM_CHARACTERS; i++, next++) {
        if (!is_random_character(*next)) return false;
    }
    *pid = static_cast<unsigned long>(value);
    return *next == L'\0';
}

// Conservative: only a process that is certainly gone counts as dead. One
// that cannot be opened for another reason than not existing (access
// denied, say) may still be using its directory.
static bool parent_is_live(unsigned long pid) {
    if (pid == GetCurrentProcessId()) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE /* bInheritHandle */, pid);
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    // A handle that someone still holds keeps an ended process's id in use;
    // signalled means it has ended.
    const bool live = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return live;
}

static void path_in_folder(wchar_t* path, const wchar_t* folder, const wchar_t* name) {
    text_copy(path, SWEEP_PATH_CAPACITY, folder);
    text_append_char(path, SWEEP_PATH_CAPACITY, L'\\');
    text_append(path, SWEEP_PATH_CAPACITY, name);
}

// Renamed aside under this process's own id: another sweeping launcher then
// takes it for a live run's directory and leaves it to us, and if we die
// before it is gone, the next sweep after us finds it again.
static void remove_leftover(const wchar_t* folder, const wchar_t* name, const wchar_t* tail) {
    wchar_t leftover[SWEEP_PATH_CAPACITY];
    path_in_folder(leftover, folder, name);
    char own_id[16];
    snprintf(own_id, sizeof own_id, "%lu_", static_cast<unsigned long>(GetCurrentProcessId()));
    wchar_t aside_name[SWEEP_PATH_CAPACITY];
    text_copy(aside_name, SWEEP_PATH_CAPACITY, name_prefix);
    for (const char* c = own_id; *c != '\0'; c++) text_append_char(aside_name, SWEEP_PATH_CAPACITY, widen_char(*c));
    text_append(aside_name, SWEEP_PATH_CAPACITY, tail);
    wchar_t aside[SWEEP_PATH_CAPACITY];
    path_in_folder(aside, folder, aside_name);
    // Fails while files below are open (a run still going on): left alone.
    if (!MoveFileExW(leftover, aside, 0 /* dwFlags: never replace */)) return;
    remove_tree(aside);
}

void sweep_leftovers() {
    wchar_t folder[SWEEP_PATH_CAPACITY];
    text_copy(folder, SWEEP_PATH_CAPACITY, target_dir);
    wchar_t* last_backslash = wcsrchr(folder, L'\\');
    if (last_backslash == nullptr) return;
    *last_backslash = L'\0';
    wchar_t pattern[SWEEP_PATH_CAPACITY];
    path_in_folder(pattern, folder, L"onefile_*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchLimitToDirectories,
                                     nullptr /* lpSearchFilter */, 0 /* dwAdditionalFlags */);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        unsigned long pid = 0;
        const wchar_t* tail = nullptr;
        // A link or junction is never followed or removed through: only real directories.
        const DWORD kind = found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
        if (kind != FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!parse_leftover_name(found.cFileName, &pid, &tail) || parent_is_live(pid)) continue;
        remove_leftover(folder, found.cFileName, tail);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
