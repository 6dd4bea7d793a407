#include "paths/path_read_back.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "paths/exe_path.h"
#include "paths/handle_facts.h"

#include <wchar.h>

// Any path the system allows, terminator included.
enum { READ_BACK_CAPACITY = 32768 };

// The end of the first name on PATH that ends in a dot or a space; null when
// there is none.
static const wchar_t* misread_name_end(const wchar_t* path) {
    for (const wchar_t* c = path + 1; *c != L'\0'; c++) {
        const bool name_ends = c[1] == L'\\' || c[1] == L'\0';
        if (name_ends && (c[0] == L'.' || c[0] == L' ') && c[-1] != L'\\' && c[-1] != L':') return c + 1;
    }
    return nullptr;
}

// Windows reads PATH, and every folder's path on it, back as itself.
static bool path_reads_back(const wchar_t* path) {
    // Not only the whole: a name inside that ends in a space survives the
    // reading back, but the folder's own path, handed on or opened later (a
    // sweep of the folder that holds the run's directory), loses it.
    if (misread_name_end(path) != nullptr) return false;
    static wchar_t full[READ_BACK_CAPACITY];
    const DWORD length = GetFullPathNameW(path, READ_BACK_CAPACITY, full, nullptr /* lpFilePart */);
    return length != 0 && length < READ_BACK_CAPACITY && wcscmp(full, path) == 0;
}

// PATH came from the held object's final path, so the object opened by it
// must have that same final path: the volume is in it, which the file id
// alone does not say.
static bool final_path_is(HANDLE opened, const wchar_t* path) {
    static wchar_t opened_path[READ_BACK_CAPACITY];
    const unsigned long length = final_path_of(opened, opened_path, READ_BACK_CAPACITY);
    if (length == 0 || length >= READ_BACK_CAPACITY) return false;
    remove_long_path_prefix(opened_path);
    return wcscmp(opened_path, path) == 0;
}

bool path_opens_as_held(const wchar_t* path, HANDLE held) {
    if (!path_reads_back(path)) return false;
    // No data access and every sharing: this open disturbs nothing the run
    // or the application holds.
    HANDLE opened = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr /* lpSecurityAttributes */, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr /* hTemplateFile */);
    if (opened == INVALID_HANDLE_VALUE) return false;
    // A file system that gives no file id (some redirectors answer 0) is
    // judged by the final path alone.
    const uint64_t id = handle_file_id(held);
    const bool same = handle_file_id(opened) == id && final_path_is(opened, path);
    CloseHandle(opened);
    return same;
}

void fatal_misread_path(const wchar_t* path) {
    static wchar_t named[READ_BACK_CAPACITY];
    text_copy(named, READ_BACK_CAPACITY, path);
    const wchar_t* end = misread_name_end(path);
    if (end != nullptr) named[end - path] = L'\0';
    fatal_path_error("Error, path '", named,
                     "' is read by Windows as another path (a name on it ends in a dot or a space, or a link on it changed): rename that folder, or start again.");
}
