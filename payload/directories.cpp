#include "payload/directories.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "paths/path_spec.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

enum { WORK_PATH_CAPACITY = 4096 };

// Directories known to exist, in the order met; never emptied or freed.
static wchar_t* dir_registry[DIR_REGISTRY_CAPACITY];
static int dir_registry_count = 0;
static bool dir_registry_seeded = false;

// A copy that cannot be made is simply not recorded: the directory is then
// asked for again, which costs a system call and nothing else.
static void record_directory(const wchar_t* path) {
    if (dir_registry_count >= DIR_REGISTRY_CAPACITY) return;
    wchar_t* copy = _wcsdup(path);
    if (copy != nullptr) dir_registry[dir_registry_count++] = copy;
}

// The user's profile directory always exists, even where asking to create
// it fails. It is looked up only then: the lookup loads the shell's
// libraries, which would double a small application's start.
static void seed_dir_registry() {
    if (dir_registry_seeded) return;
    dir_registry_seeded = true;
    wchar_t home[WORK_PATH_CAPACITY];
    if (!expand_path_spec(home, L"{HOME}", WORK_PATH_CAPACITY)) fatal_expand_error(L"{HOME}");
    record_directory(home);
}

static bool is_recorded(const wchar_t* path) {
    for (int i = 0; i < dir_registry_count; i++) {
        if (wcscmp(dir_registry[i], path) == 0) return true;
    }
    return false;
}

static bool is_drive_designator(const wchar_t* path) {
    return path[0] != L'\0' && path[1] == L':' && path[2] == L'\0';
}

// A file at the name is no folder to make the next one in.
static bool is_existing_folder(const wchar_t* path) {
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ensure_dir(const wchar_t* path) {
    if (is_recorded(path)) return true;
    if (is_drive_designator(path)) return true;
    if (CreateDirectoryW(path, nullptr /* lpSecurityAttributes */) || is_existing_folder(path)) {
        record_directory(path);
        return true;
    }
    seed_dir_registry();
    return is_recorded(path);
}

void ensure_dir_tree(const wchar_t* path) {
    wchar_t directory[WORK_PATH_CAPACITY];
    text_copy(directory, WORK_PATH_CAPACITY, path);
    // A backslash in the first position (a rooted path) never counts.
    size_t cut = wcslen(directory);
    while (cut > 1 && directory[cut - 1] != L'\\') cut--;
    if (cut <= 1) return;
    directory[cut - 1] = L'\0';
    if (ensure_dir(directory)) return;
    // Missing parent: make it first, then try this level again on the way down.
    ensure_dir_tree(directory);
    ensure_dir(directory);
}
