#include "shutdown/remove_tree.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

// Room for the longest full path the launcher forms (4096 characters with
// terminator) behind the longest prefix, \\?\UNC\ in place of \\.
enum { PATH_LIMIT = 4096, WALK_CAPACITY = PATH_LIMIT + 8 };
// Every level adds a backslash and at least one character.
enum { DEPTH_LIMIT = WALK_CAPACITY / 2 };

struct walk_state {
    wchar_t path[WALK_CAPACITY];
    size_t length;
    // One open search per level entered, and the path's length at that level.
    HANDLE searches[DEPTH_LIMIT];
    unsigned short lengths[DEPTH_LIMIT];
    int depth;
};

static bool append(walk_state& walk, const wchar_t* text) {
    const size_t count = wcslen(text);
    if (walk.length + count >= WALK_CAPACITY) return false;
    memcpy(walk.path + walk.length, text, (count + 1) * sizeof(wchar_t));
    walk.length += count;
    return true;
}

static void cut_to(walk_state& walk, size_t length) {
    walk.length = length;
    walk.path[length] = L'\0';
}

// The \\?\ form lifts the 260-character limit of the plain Win32 form.
static bool start_path(walk_state& walk, const wchar_t* path) {
    cut_to(walk, 0);
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) return append(walk, path);
    if (path[0] == L'\\' && path[1] == L'\\') return append(walk, L"\\\\?\\UNC\\") && append(walk, path + 2);
    return append(walk, L"\\\\?\\") && append(walk, path);
}

static bool is_dot_name(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Read-only is cleared on real files and directories only: on a link the
// attribute call could reach the link's target.
static void clear_read_only(const wchar_t* path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // Zero would mean "leave the attributes as they are".
        const DWORD cleared = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        SetFileAttributesW(path, cleared != 0 ? cleared : DWORD{FILE_ATTRIBUTE_NORMAL});
    }
}

// One open with delete-on-close and one close: a call fewer than
// DeleteFileW or RemoveDirectoryW, each a round trip to the server under
// Wine. A link is opened as itself, never as its target; an empty directory
// goes the same way.
static void remove_leaf(const wchar_t* path, DWORD attributes) {
    clear_read_only(path, attributes);
    HANDLE handle = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr /* lpSecurityAttributes */, OPEN_EXISTING,
                                FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr /* hTemplateFile */);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// The next name of the innermost level, opening its listing on the first call.
static bool next_entry(walk_state& walk, WIN32_FIND_DATAW& found) {
    HANDLE& search = walk.searches[walk.depth - 1];
    if (search != INVALID_HANDLE_VALUE) return FindNextFileW(search, &found) != 0;
    if (!append(walk, L"\\*")) return false;
    search = FindFirstFileExW(walk.path, FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr /* lpSearchFilter */, FIND_FIRST_EX_LARGE_FETCH);
    cut_to(walk, walk.lengths[walk.depth - 1]);
    return search != INVALID_HANDLE_VALUE;
}

static void push_level(walk_state& walk) {
    walk.searches[walk.depth] = INVALID_HANDLE_VALUE;
    walk.lengths[walk.depth] = static_cast<unsigned short>(walk.length);
    walk.depth++;
}

// The innermost level has been listed to its end: it goes, and the walk
// carries on in the level above.
static void pop_level(walk_state& walk) {
    walk.depth--;
    if (walk.searches[walk.depth] != INVALID_HANDLE_VALUE) FindClose(walk.searches[walk.depth]);
    cut_to(walk, walk.lengths[walk.depth]);
    remove_leaf(walk.path, FILE_ATTRIBUTE_DIRECTORY);
    if (walk.depth > 0) cut_to(walk, walk.lengths[walk.depth - 1]);
}

// A real directory is entered (and its contents removed before it); a file
// or a link of either kind is removed on the spot. A name too long for the
// buffer, or a level beyond the depth limit, is passed over.
static void handle_entry(walk_state& walk, const WIN32_FIND_DATAW& found) {
    if (is_dot_name(found.cFileName)) return;
    const size_t level_length = walk.length;
    if (!append(walk, L"\\") || !append(walk, found.cFileName)) {
        cut_to(walk, level_length);
        return;
    }
    const DWORD attributes = found.dwFileAttributes;
    const bool real_directory =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (real_directory && walk.depth < DEPTH_LIMIT) {
        clear_read_only(walk.path, attributes);
        push_level(walk);
        return;
    }
    if (!real_directory) remove_leaf(walk.path, attributes);
    cut_to(walk, level_length);
}

bool remove_tree(const wchar_t* path) {
    walk_state walk;
    walk.depth = 0;
    if (!start_path(walk, path)) return false;
    const DWORD top = GetFileAttributesW(walk.path);
    if (top == INVALID_FILE_ATTRIBUTES) return true;
    if (!(top & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (top & FILE_ATTRIBUTE_REPARSE_POINT) {
        remove_leaf(walk.path, top);
    } else {
        clear_read_only(walk.path, top);
        push_level(walk);
    }
    // Depth-first, one open listing per level; names are removed while their
    // directory is being listed, which both Windows and Wine allow.
    while (walk.depth > 0) {
        WIN32_FIND_DATAW found;
        if (next_entry(walk, found)) {
            handle_entry(walk, found);
        } else {
            pop_level(walk);
        }
    }
    return GetFileAttributesW(walk.path) == INVALID_FILE_ATTRIBUTES;
}
