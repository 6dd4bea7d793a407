#include "paths/parent_identity.h"

#include "paths/exe_path.h"

#include <windows.h>
#include <psapi.h>
#include <errno.h>
#include <wchar.h>

enum { PARENT_PATH_CAPACITY = 2048 };

// The whole text must be one base-10 number within a 32-bit signed long;
// leading blanks and a sign pass as wcstol reads them.
static bool parse_process_id(const wchar_t* value, long* id) {
    wchar_t* end = nullptr;
    errno = 0;
    *id = wcstol(value, &end, 10);
    return errno != ERANGE && end != value && *end == L'\0';
}

bool verify_parent_process(const wchar_t* value) {
    long id = 0;
    if (!parse_process_id(value, &id)) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE /* bInheritHandle */,
                                 static_cast<DWORD>(id));
    if (process == nullptr) return false;
    wchar_t parent_path[PARENT_PATH_CAPACITY];
    bool same_executable = false;
    if (K32GetModuleFileNameExW(process, nullptr /* main module */, parent_path, PARENT_PATH_CAPACITY) != 0) {
        canonicalize_path(parent_path, PARENT_PATH_CAPACITY);
        same_executable = wcscmp(parent_path, exe_path(true)) == 0;
    }
    CloseHandle(process);
    return same_executable;
}
