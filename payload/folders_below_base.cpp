#include "payload/folders_below_base.h"

#include "launcher/bounded_text.h"
#include "payload/build_data.h"
#include "payload/trusted_folder.h"
#include "paths/path_spec.h"
#include "paths/relative_open.h"

#include <wchar.h>

enum { FOLDER_PATH_CAPACITY = 4096 };

// A new handle to BASE with the rights open_own_folder gives the folders
// below it.
static HANDLE reopen_base(HANDLE base) {
    DWORD error = 0;
    return reopen_held(base, held_folder_access, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_DIRECTORY_FILE, &error);
}

// The length of BASE_PATH without a final backslash (a drive's root keeps
// one: "C:\").
static size_t base_length_of(const wchar_t* base_path) {
    const size_t length = wcslen(base_path);
    return length > 0 && base_path[length - 1] == L'\\' ? length - 1 : length;
}

bool lies_within(const wchar_t* folder, const wchar_t* base_path) {
    const size_t base_length = base_length_of(base_path);
    return wcsncmp(folder, base_path, base_length) == 0 && (folder[base_length] == L'\0' || folder[base_length] == L'\\');
}

HANDLE make_folders_below(HANDLE base, const wchar_t* base_path, const wchar_t* folder) {
    if (!lies_within(folder, base_path)) return nullptr;
    const size_t base_length = base_length_of(base_path);
    HANDLE parent = reopen_base(base);
    wchar_t parent_path[FOLDER_PATH_CAPACITY];
    text_copy(parent_path, FOLDER_PATH_CAPACITY, folder);
    parent_path[base_length] = L'\0';
    for (const wchar_t* name = folder + base_length; parent != nullptr && *name == L'\\';) {
        name++;
        const wchar_t* end = wcschr(name, L'\\');
        const size_t length = end == nullptr ? wcslen(name) : static_cast<size_t>(end - name);
        wchar_t component[FOLDER_PATH_CAPACITY];
        size_t used = 0;
        text_append_counted(component, FOLDER_PATH_CAPACITY, &used, name, length);
        // A name that ends in a dot or a space would be made as it stands
        // here, and read back as another folder by every path through it.
        const bool usable = length > 0 && name[length - 1] != L'.' && name[length - 1] != L' ';
        HANDLE next = nullptr;
        const folder_verdict verdict = usable ? open_own_folder(parent, parent_path, component, &next) : FOLDER_NOT_CREATED;
        CloseHandle(parent);
        parent = verdict == FOLDER_TRUSTED ? next : nullptr;
        text_append_char(parent_path, FOLDER_PATH_CAPACITY, L'\\');
        text_append(parent_path, FOLDER_PATH_CAPACITY, component);
        name += length;
    }
    return parent;
}

bool cached_template_base(wchar_t* base_path, size_t capacity) {
    static const wchar_t* const variables[] = {L"{CACHE_DIR}", L"{TEMP}"};
    for (const wchar_t* variable : variables) {
        const size_t length = wcslen(variable);
        if (wcsncmp(build_target_spec, variable, length) == 0 && build_target_spec[length] == L'\\') {
            return expand_path_spec(base_path, variable, capacity) && take_full_path(base_path, capacity);
        }
    }
    return false;
}

bool take_full_path(wchar_t* path, size_t capacity) {
    // The template drops a root's backslash ("{TEMP}" of R:\ is "R:"), which
    // alone would name the drive's current directory.
    if (path[0] != L'\0' && path[1] == L':' && path[2] == L'\0') text_append_char(path, capacity, L'\\');
    static wchar_t full[FOLDER_PATH_CAPACITY];
    const DWORD length = GetFullPathNameW(path, FOLDER_PATH_CAPACITY, full, nullptr /* lpFilePart */);
    if (length == 0 || length >= FOLDER_PATH_CAPACITY || length >= capacity) return false;
    text_copy(path, capacity, full);
    return true;
}
