#include "shutdown/relaunch_watch.h"

#include "launcher/run_state.h"

#include <windows.h>
#include <tlhelp32.h>
#include <wchar.h>

// A relaunch started through a chain of helper processes (a shell, say)
// is still found, up to this many steps; a process list longer than the
// capacity is read only that far.
enum { SNAPSHOT_CAPACITY = 4096, ANCESTRY_LIMIT = 16, IMAGE_CAPACITY = 4096 };

// Only the parent's main thread looks, at the end of its run.
static DWORD process_ids[SNAPSHOT_CAPACITY];
static DWORD parent_ids[SNAPSHOT_CAPACITY];
static int process_count = 0;

static void take_snapshot() {
    process_count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0 /* th32ProcessID: all */);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && process_count < SNAPSHOT_CAPACITY;
         more = Process32NextW(snapshot, &entry)) {
        process_ids[process_count] = entry.th32ProcessID;
        parent_ids[process_count] = entry.th32ParentProcessID;
        process_count++;
    }
    CloseHandle(snapshot);
}

static int index_of(DWORD process_id) {
    for (int i = 0; i < process_count; i++) {
        if (process_ids[i] == process_id) return i;
    }
    return -1;
}

// When the process with PROCESS_ID was created, in 100 ns units since
// 1601; 0 when it cannot be asked.
static unsigned long long creation_time(DWORD process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE /* bInheritHandle */, process_id);
    if (process == nullptr) return 0;
    FILETIME created, exited, kernel, user;
    const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    return known ? (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime : 0;
}

// A process's recorded parent id names its creator only while no other
// process has taken that id since: the creator must have been made before
// it, and for the child itself, the process must have been made while the
// child lived. Each step up is checked so, up to the child.
static bool descends_from_child(int index, unsigned long long created) {
    if (child_created == 0 || created < child_created) return false;
    DWORD parent = parent_ids[index];
    for (int step = 0; step < ANCESTRY_LIMIT; step++) {
        if (parent == child_process_id) return child_ended == 0 || created <= child_ended;
        const int found = index_of(parent);
        if (found < 0) return false;
        const unsigned long long parent_created = creation_time(parent);
        if (parent_created == 0 || parent_created > created || parent_created < child_created) return false;
        created = parent_created;
        parent = parent_ids[found];
    }
    return false;
}

static bool image_path(HANDLE process, wchar_t* path) {
    DWORD size = IMAGE_CAPACITY;
    return QueryFullProcessImageNameW(process, 0 /* dwFlags: Win32 form */, path, &size) != 0;
}

static bool runs_own_executable(DWORD process_id) {
    static wchar_t own[IMAGE_CAPACITY];
    static wchar_t other[IMAGE_CAPACITY];
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE /* bInheritHandle */, process_id);
    if (process == nullptr) return false;
    const bool same = image_path(process, other) && image_path(GetCurrentProcess(), own) && _wcsicmp(own, other) == 0;
    CloseHandle(process);
    return same;
}

bool application_relaunch_running() {
    if (child_process_id == 0) return false;
    take_snapshot();
    for (int i = 0; i < process_count; i++) {
        if (process_ids[i] == GetCurrentProcessId() || !runs_own_executable(process_ids[i])) continue;
        if (descends_from_child(i, creation_time(process_ids[i]))) return true;
    }
    return false;
}
