#include "shutdown/relaunch_watch.h"

#include "launcher/run_state.h"
#include "paths/environment.h"
#include "paths/process_list.h"

#include <windows.h>
#include <winternl.h>
#include <wchar.h>

// A relaunch started through a chain of helper processes (a shell, say)
// is still found, up to this many steps; a process list longer than the
// capacity is read only that far.
enum { SNAPSHOT_CAPACITY = 4096, ANCESTRY_LIMIT = 16, IMAGE_CAPACITY = 4096 };

// Only the parent's main thread looks, at the end of its run.
static DWORD process_ids[SNAPSHOT_CAPACITY];
static DWORD parent_ids[SNAPSHOT_CAPACITY];
static int process_count = 0;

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

// What the snapshot alone says: a chain of recorded parents leads up to the
// child. Every process that descends_from_child passes has one; asking the
// system about the others (most of the list) is spared.
static bool recorded_under_child(int index) {
    DWORD parent = parent_ids[index];
    for (int step = 0; step < ANCESTRY_LIMIT; step++) {
        if (parent == child_process_id) return true;
        const int found = index_of(parent);
        if (found < 0) return false;
        parent = parent_ids[found];
    }
    return false;
}

static bool image_path(HANDLE process, wchar_t* path) {
    DWORD size = IMAGE_CAPACITY;
    return QueryFullProcessImageNameW(process, 0 /* dwFlags: Win32 form */, path, &size) != 0;
}

static wchar_t own_image[IMAGE_CAPACITY];

static bool runs_own_executable(DWORD process_id) {
    static wchar_t other[IMAGE_CAPACITY];
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE /* bInheritHandle */, process_id);
    if (process == nullptr) return false;
    const bool same = image_path(process, other) && _wcsicmp(own_image, other) == 0;
    CloseHandle(process);
    return same;
}

// A process joins the run only by proving its parent through an inherited
// copy of a handle the parent published, and every process between it and
// the child holds a copy as well. While the system counts no handle to this
// process beyond the published ones, no such process exists, and the
// process list (1 to 2.5 ms under Wine) is not read. Any other holder (the
// shell that waits for the launcher, a debugger) leaves the full look.
static bool only_published_handles_to_parent() {
    if (published_parent_handle == nullptr) return false;
    OBJECT_BASIC_INFORMATION basic = {};
    ULONG length = 0;
    if (NtQueryObject(published_parent_handle, ObjectBasicInformation, &basic, sizeof basic, &length) < 0) return false;
    return basic.HandleCount <= published_parent_handles;
}

bool application_relaunch_running() {
    if (child_process_id == 0 || only_published_handles_to_parent()) return false;
    if (own_image[0] == L'\0' && !image_path(GetCurrentProcess(), own_image)) own_image[0] = L'\0';
    process_count = read_process_list(process_ids, parent_ids, SNAPSHOT_CAPACITY);
    for (int i = 0; i < process_count; i++) {
        if (process_ids[i] == GetCurrentProcessId() || !recorded_under_child(i) || !runs_own_executable(process_ids[i])) {
            continue;
        }
        if (descends_from_child(i, creation_time(process_ids[i]))) return true;
    }
    return false;
}
