#include "paths/parent_identity.h"

#include "paths/environment.h"
#include "paths/executable_hold.h"
#include "paths/exe_path.h"
#include "paths/process_list.h"
#include "payload/build_data.h"

#include <windows.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

// The whole text must be one base-10 number within a 32-bit signed long;
// leading blanks and a sign pass as wcstol reads them.
static bool parse_process_id(const wchar_t* value, long* id) {
    wchar_t* end = nullptr;
    errno = 0;
    *id = wcstol(value, &end, 10);
    return errno != ERANGE && end != value && *end == L'\0';
}

// The image path is asked of the system, not read from the process's memory:
// that needs only limited query rights, and works while the parent is being
// debugged or traced (reading its memory then fails, seen under strace with
// Wine 8.0). The same capacity as the own path; a path that does not fit is
// refused by the call itself, so it never compares equal cut short.
static bool image_path_of(HANDLE process, wchar_t* path) {
    DWORD length = EXE_PATH_CAPACITY;
    if (!QueryFullProcessImageNameW(process, 0 /* dwFlags: Win32 path form */, path, &length)) return false;
    return length > 0 && length < EXE_PATH_CAPACITY;
}

// The handle that the parent let this process inherit, named in
// ZORBEL_ONEFILE_PARENT_HANDLE, when it is a handle to the process with id
// PARENT_ID; else null. No other way of finding the parent is tried:
// variables are the user's to set (HKCU\Environment feeds even an elevated
// start), and a process started through the elevation prompt inherits no
// handle, so only its real parent's handle can be there. Nothing may open
// the named process before this look: the handle value that the open gave
// would then be there to be named.
static HANDLE inherited_parent_handle(DWORD parent_id) {
    const wchar_t* value = env_get(parent_handle_variable);
    if (value == nullptr || parent_id == GetCurrentProcessId()) return nullptr;
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long long number = _wcstoui64(value, &end, 10);
    if (errno == ERANGE || end == value || *end != L'\0' || number == 0) return nullptr;
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
    // Kind and identity at once: a handle that is no process handle, or
    // lacks the right to query one, gives 0.
    return GetProcessId(handle) == parent_id ? handle : nullptr;
}

// The same file may hold another build by now: an application that updated
// its executable and starts it again. That build's files are not in the
// parent's directory. (An image that onefile never packed has no digest.)
static bool same_build_as_parent() {
    if (!has_image_digest()) return true;
    const wchar_t* parent_image = env_get(parent_image_variable);
    wchar_t own_image[2 * IMAGE_DIGEST_SIZE + 1];
    image_digest_text(own_image);
    return parent_image != nullptr && wcscmp(parent_image, own_image) == 0;
}

// The parent starts its child from the path of the file it holds, links
// resolved, which is most often the very text the user started it by: the
// same text proves the same file as well as resolving both would, without
// asking the file system about every folder of both paths. Another spelling
// is resolved and compared.
static bool runs_own_executable(wchar_t* parent_path) {
    fill_module_path();
    if (wcscmp(parent_path, module_path) == 0) return true;
    canonicalize_path(parent_path, EXE_PATH_CAPACITY);
    return wcscmp(parent_path, exe_path(true)) == 0;
}

static HANDLE proven_parent = nullptr;

void* proven_parent_process() { return proven_parent; }

bool verify_parent_process(const wchar_t* value) {
    long id = 0;
    if (!parse_process_id(value, &id) || id <= 0) return false;
    HANDLE process = inherited_parent_handle(static_cast<DWORD>(id));
    if (process == nullptr) return false;
    static wchar_t parent_path[EXE_PATH_CAPACITY];
    // An ended process whose object some handle still keeps can be opened and
    // still tells its image (seen under Wine 8.0); it is no parent.
    DWORD exit_code = 0;
    const bool running = GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE &&
                         WaitForSingleObject(process, 0 /* dwMilliseconds */) == WAIT_TIMEOUT;
    if (!running || !image_path_of(process, parent_path) || !runs_own_executable(parent_path)) return false;
    // The handle stays open: the application's relaunches that inherit it
    // join the run in turn.
    if (!same_build_as_parent()) return false;
    proven_parent = process;
    return true;
}

enum { PROCESS_LIST_CAPACITY = 4096 };

// The process that created this one, from the system's process list; 0 when
// it cannot be read.
static DWORD creator_process_id() {
    static DWORD process_ids[PROCESS_LIST_CAPACITY];
    static DWORD parent_ids[PROCESS_LIST_CAPACITY];
    const int count = read_process_list(process_ids, parent_ids, PROCESS_LIST_CAPACITY);
    const DWORD own_id = GetCurrentProcessId();
    for (int i = 0; i < count; i++) {
        if (process_ids[i] == own_id) return parent_ids[i];
    }
    return 0;
}

bool started_by_named_process(const wchar_t* value) {
    long id = 0;
    if (!parse_process_id(value, &id) || id <= 0) return false;
    return creator_process_id() == static_cast<DWORD>(id) && inherited_parent_handle(static_cast<DWORD>(id)) != nullptr;
}
