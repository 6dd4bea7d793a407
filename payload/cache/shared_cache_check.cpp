#include "payload/cache/shared_cache_check.h"

#include "launcher/child_launch.h"
#include "launcher/run_state.h"
#include "paths/environment.h"
#include "paths/executable_hold.h"
#include "paths/parent_identity.h"
#include "paths/relative_open.h"
#include "payload/cache/cache_record_file.h"
#include "shutdown/cleanup.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

// The parent checks the record's first part, the child the rest: the child
// starts 50 to 80 ms later under Wine (its process is made while the parent
// checks), and with a share this size both end at about the same time.
enum { PARENT_SHARE_PERCENT = 65 };

enum { CHECK_VALUE_CAPACITY = 160, CHECK_VALUE_NUMBERS = 4 };

// A record smaller than this is checked by the parent alone, which then runs
// the application itself. Sharing saves about a third of the check and
// costs the child's start (50 to 80 ms under Wine): it pays once the check
// takes more than about 150 ms, some 10,000 files at Wine's 10 us a file,
// a record of about half a MiB with names of 20 characters.
unsigned long long shared_check_min_record_bytes = SHARED_CHECK_MIN_RECORD_BYTES;

// Parent: its own end of the event the child sets when its part is whole;
// null while no child checks.
static HANDLE child_verdict = nullptr;

// An inheritable copy of `handle` with only `access`; null when none.
static HANDLE inheritable_copy(HANDLE handle, DWORD access) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, access, TRUE /* bInheritHandle */,
                         access == 0 ? DUPLICATE_SAME_ACCESS : 0)) {
        return nullptr;
    }
    return copy;
}

// The directory for the child to list: a handle of its own, since a
// duplicate would share the parent's place in the same listing.
static HANDLE inheritable_directory(HANDLE directory) {
    DWORD error = 0;
    HANDLE own = reopen_held(directory, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_DIRECTORY_FILE, &error);
    if (own == nullptr) return nullptr;
    HANDLE copy = inheritable_copy(own, 0 /* the same access */);
    CloseHandle(own);
    return copy;
}

static void close_if_open(HANDLE* handle) {
    if (*handle != nullptr) CloseHandle(*handle);
    *handle = nullptr;
}

static void forget_events() {
    close_if_open(&child_verdict);
}

static unsigned long long handle_number(HANDLE handle) {
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle));
}

// Starts the child with copies of the directory and the event that only
// it inherits, named in child_check_variable. False when a copy could not
// be made or the child could not be started: the parent then checks alone.
static bool start_checking_child(HANDLE directory, const cache_record_part& later) {
    child_verdict = CreateEventW(nullptr /* lpEventAttributes */, TRUE /* bManualReset */, FALSE /* bInitialState */,
                                 nullptr /* lpName */);
    HANDLE copies[2] = {inheritable_directory(directory),
                        child_verdict == nullptr ? nullptr : inheritable_copy(child_verdict, EVENT_MODIFY_STATE)};
    bool started = copies[0] != nullptr && copies[1] != nullptr;
    if (started) {
        wchar_t value[CHECK_VALUE_CAPACITY];
        swprintf(value, CHECK_VALUE_CAPACITY, L"%llu %llu %llu %llu", handle_number(copies[0]),
                 static_cast<unsigned long long>(later.at), static_cast<unsigned long long>(later.entries_before),
                 handle_number(copies[1]));
        env_set(target_variable, target_dir);
        env_set(child_check_variable, value);
        started = launch_child_keeping_hold();
        env_set(child_check_variable, nullptr);
    }
    for (HANDLE copy : copies) {
        if (copy != nullptr) CloseHandle(copy);
    }
    if (!started) forget_events();
    return started;
}

// True once the child says its part is whole; false when it ended first.
static bool child_part_is_whole() {
    HANDLE waits[2] = {child_verdict, child_process};
    return WaitForMultipleObjects(2, waits, FALSE /* bWaitAll */, INFINITE) == WAIT_OBJECT_0;
}

// The child has nothing more to do for this start: it ends by itself once
// its part is told, and is ended here when the parent's own part failed.
// Either way it has loaded nothing, and no child is left: the application
// then runs in this process, from a directory whole as checked or as
// repaired.
static void forget_checking_child() {
    TerminateProcess(child_process, 1);
    wait_for_child();
    child_process_id = 0;
    forget_events();
    // A console event that ended the child ends the run, as at any other time.
    if (run_exit_code(0) == STATUS_CONTROL_C_EXIT) end_interrupted_run();
}

bool cache_matches_with_child(HANDLE directory) {
    if (cache_record_size(directory) < shared_check_min_record_bytes) return cache_record_matches(directory);
    cache_record_part later;
    if (!cache_record_split(directory, PARENT_SHARE_PERCENT, &later)) return false;
    if (!start_checking_child(directory, later)) return cache_record_matches(directory);
    const bool whole = cache_record_part_matches(directory, {0, 0}, later.at) && child_part_is_whole();
    forget_checking_child();
    return whole;
}

// The four numbers of the variable, each whole and nonzero where a handle.
static bool parse_check_value(const wchar_t* value, unsigned long long numbers[CHECK_VALUE_NUMBERS]) {
    const wchar_t* next = value;
    for (int i = 0; i < CHECK_VALUE_NUMBERS; i++) {
        wchar_t* end = nullptr;
        errno = 0;
        numbers[i] = _wcstoui64(next, &end, 10);
        if (errno == ERANGE || end == next || (*end != L' ' && *end != L'\0')) return false;
        next = end;
    }
    return *next == L'\0' && numbers[0] != 0 && numbers[3] != 0;
}

static HANDLE as_handle(unsigned long long number) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
}

// A child that cannot say its part is whole loads nothing; the parent sees
// it end and makes the directory whole again.
static void end_unchecked() { ExitProcess(1); }

void check_child_part() {
    const wchar_t* value = env_get(child_check_variable);
    if (value == nullptr) return;
    // Nothing this process starts may take this for its own.
    env_set(child_check_variable, nullptr);
    unsigned long long numbers[CHECK_VALUE_NUMBERS];
    if (!parse_check_value(value, numbers)) end_unchecked();
    HANDLE directory = as_handle(numbers[0]);
    HANDLE verdict = as_handle(numbers[3]);
    const bool whole = cache_record_part_matches(directory, {numbers[1], numbers[2]}, CACHE_RECORD_TO_END);
    CloseHandle(directory);
    if (!whole || !SetEvent(verdict)) end_unchecked();
    ExitProcess(0);
}
