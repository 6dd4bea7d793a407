#include "payload/cache/unpacked_files.h"

#include "paths/exe_path.h"
#include "paths/handle_facts.h"
#include "paths/relative_open.h"
#include "payload/cache/cache_check.h"
#include "payload/cache/cache_record.h"
#include "payload/cache/cache_record_file.h"
#include "shutdown/remove_tree.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

// The old record's names, compared as the file system compares them, and
// every folder on their way, in one open-addressed table. Its size follows
// the record's, counted in a first reading: a record is as large as its
// application, which no fixed table bounds.
enum packed_kind : uint8_t { PACKED_FILE = 1, PACKED_FOLDER = 2 };

struct packed_name {
    uint32_t at;
    uint32_t length;
    packed_kind kind;
};

enum { LISTING_SIZE = 65536, RELATIVE_CAPACITY = CACHE_RECORD_NAME_CAPACITY, NEW_NAME_CAPACITY = 32768 };

static uint64_t counted_units = 0;
static uint64_t counted_names = 0;
static wchar_t* names = nullptr;
static uint32_t names_used = 0;
static packed_name* packed = nullptr;
static uint32_t packed_count = 0;
static uint32_t* slots = nullptr;  // packed index + 1; 0: free
static uint32_t slot_mask = 0;

static const ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
static const ACCESS_MASK old_folder_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
static const ACCESS_MASK new_folder_access =
    FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_READ_ATTRIBUTES;

static void count_name(const wchar_t* name, size_t length) {
    counted_units += length;
    counted_names += 1;
    for (size_t i = 0; i < length; i++) counted_names += name[i] == L'\\';
}

static uint32_t slot_of(const wchar_t* name, size_t length) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; i++) hash = (hash ^ static_cast<uint16_t>(cache_folded_unit(name[i]))) * 1099511628211ull;
    return static_cast<uint32_t>(hash ^ (hash >> 32)) & slot_mask;
}

static bool is_named(const packed_name& entry, const wchar_t* name, size_t length) {
    if (entry.length != length) return false;
    for (size_t i = 0; i < length; i++) {
        if (cache_folded_unit(names[entry.at + i]) != cache_folded_unit(name[i])) return false;
    }
    return true;
}

// The slot that holds `name`, or the free one where it would go.
static uint32_t* slot_for(const wchar_t* name, size_t length) {
    for (uint32_t slot = slot_of(name, length);; slot = (slot + 1) & slot_mask) {
        if (slots[slot] == 0 || is_named(packed[slots[slot] - 1], name, length)) return &slots[slot];
    }
}

static const packed_name* find_packed(const wchar_t* name, size_t length) {
    if (slots == nullptr) return nullptr;
    const uint32_t index = *slot_for(name, length);
    return index == 0 ? nullptr : &packed[index - 1];
}

// Names beyond what the first reading counted (the record changed between
// the two) are not known as packed: they are carried, never lost.
static void add_packed(uint32_t at, uint32_t length, packed_kind kind) {
    if (packed_count >= counted_names) return;
    uint32_t* slot = slot_for(names + at, length);
    if (*slot != 0) return;
    packed[packed_count] = {at, length, kind};
    *slot = ++packed_count;
}

static void add_name(const wchar_t* name, size_t length) {
    if (names_used + length > counted_units) return;
    const uint32_t at = names_used;
    memcpy(names + at, name, length * sizeof(wchar_t));
    names_used += static_cast<uint32_t>(length);
    for (uint32_t i = 0; i < length; i++) {
        if (names[at + i] == L'\\') add_packed(at, i, PACKED_FOLDER);
    }
    add_packed(at, static_cast<uint32_t>(length), PACKED_FILE);
}

static void* allocate(uint64_t bytes) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(bytes));
}

static void forget_packed_names() {
    HeapFree(GetProcessHeap(), 0, names);
    HeapFree(GetProcessHeap(), 0, packed);
    HeapFree(GetProcessHeap(), 0, slots);
    names = nullptr;
    packed = nullptr;
    slots = nullptr;
    names_used = packed_count = slot_mask = 0;
    counted_units = counted_names = 0;
}

// A record that cannot be read, or a table that cannot be had, leaves
// nothing known as packed.
static void load_packed_names(HANDLE old_dir) {
    cache_record_each_name(old_dir, count_name);
    if (counted_names == 0 || counted_names > UINT32_MAX / 4) return;
    uint32_t slot_count = 16;
    while (slot_count < 2 * counted_names) slot_count *= 2;
    names = static_cast<wchar_t*>(allocate(counted_units * sizeof(wchar_t)));
    packed = static_cast<packed_name*>(allocate(counted_names * sizeof(packed_name)));
    slots = static_cast<uint32_t*>(allocate(uint64_t{slot_count} * sizeof(uint32_t)));
    if (names == nullptr || packed == nullptr || slots == nullptr) return forget_packed_names();
    slot_mask = slot_count - 1;
    cache_record_each_name(old_dir, add_name);
}

// The folder `path` below `top`, one component at a time, each opened as
// itself and a real directory (a link put in a packed folder's place is
// never gone through). With FILE_OPEN_IF the missing ones are made.
static HANDLE open_folder_path(HANDLE top, const wchar_t* path, size_t length, ACCESS_MASK access,
                               ULONG disposition) {
    HANDLE folder = top;
    for (size_t start = 0; start < length;) {
        size_t end = start;
        while (end < length && path[end] != L'\\') end++;
        DWORD error = 0;
        HANDLE next = open_relative(folder, path + start, end - start, access, share_all, disposition,
                                    FILE_DIRECTORY_FILE, nullptr /* descriptor: inherited */, &error);
        if (folder != top) CloseHandle(folder);
        if (next == nullptr) return nullptr;
        if (!is_real_directory(handle_attributes(next))) {
            CloseHandle(next);
            return nullptr;
        }
        folder = next;
        start = end + 1;
    }
    return folder;
}

// One folder of the old directory, at `path` below it, and its place in the
// new one, opened (and made) when the first entry needs it.
struct carried_folder {
    HANDLE old_folder;
    HANDLE new_top;
    HANDLE new_folder;
    const wchar_t* path;
    size_t length;
};

// The new folder's own path and the entry's name after it: Wine (8.0)
// takes no folder handle as the root of a new name, so the rename names the
// folder by the path the system gives for the handle, all links resolved.
static bool new_name_in(HANDLE new_folder, const FILE_ID_BOTH_DIR_INFO* entry, wchar_t* name, size_t capacity) {
    const size_t length = entry->FileNameLength / sizeof(wchar_t);
    const unsigned long folder_length = final_path_of(new_folder, name, capacity);
    if (folder_length == 0 || folder_length + 1 + length >= capacity) return false;
    name[folder_length] = L'\\';
    memcpy(name + folder_length + 1, entry->FileName, length * sizeof(wchar_t));
    name[folder_length + 1 + length] = L'\0';
    return true;
}

// Moves the entry, held as `entry_handle`, into the new folder under its
// own name, replacing nothing.
static void move_into(carried_folder& folder, HANDLE entry_handle, const FILE_ID_BOTH_DIR_INFO* entry) {
    if (folder.new_folder == nullptr) {
        DWORD error = 0;
        // A handle of its own: the one the run holds is no folder to name.
        folder.new_folder = folder.length == 0
                                ? reopen_held(folder.new_top, new_folder_access, share_all, FILE_DIRECTORY_FILE, &error)
                                : open_folder_path(folder.new_top, folder.path, folder.length, new_folder_access,
                                                   FILE_OPEN_IF);
        if (folder.new_folder == nullptr) folder.new_folder = INVALID_HANDLE_VALUE;
    }
    if (folder.new_folder == INVALID_HANDLE_VALUE) return;
    alignas(8) static unsigned char buffer[sizeof(FILE_RENAME_INFO) + NEW_NAME_CAPACITY * sizeof(wchar_t)];
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    if (!new_name_in(folder.new_folder, entry, rename->FileName, NEW_NAME_CAPACITY)) return;
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(wcslen(rename->FileName) * sizeof(wchar_t));
    SetFileInformationByHandle(entry_handle, FileRenameInfo, rename, sizeof buffer);
}

static bool is_record(const wchar_t* name, size_t length) {
    if (length != sizeof cache_record_name - 1) return false;
    for (size_t i = 0; i < length; i++) {
        if (name[i] != static_cast<wchar_t>(cache_record_name[i])) return false;
    }
    return true;
}

// What the launcher packed there, as it packed it: a file where a file was
// packed, a real folder where a folder was. Anything else is the user's,
// also where it took a packed name (a folder where a file was, a link).
static bool is_packed_entry(const carried_folder& folder, const FILE_ID_BOTH_DIR_INFO* entry) {
    const wchar_t* name = entry->FileName;
    const size_t length = entry->FileNameLength / sizeof(wchar_t);
    if (is_dot_name(name, length)) return true;
    if (folder.length == 0 && is_record(name, length)) return true;
    wchar_t relative[RELATIVE_CAPACITY];
    size_t used = folder.length;
    if (used + 1 + length >= RELATIVE_CAPACITY) return false;
    memcpy(relative, folder.path, used * sizeof(wchar_t));
    if (used > 0) relative[used++] = L'\\';
    memcpy(relative + used, name, length * sizeof(wchar_t));
    const packed_name* found = find_packed(relative, used + length);
    if (found == nullptr) return false;
    const bool directory = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return found->kind == PACKED_FILE ? !directory : is_real_directory(entry->FileAttributes);
}

static void carry_entry(carried_folder& folder, const FILE_ID_BOTH_DIR_INFO* entry) {
    if (is_packed_entry(folder, entry)) return;
    DWORD error = 0;
    HANDLE moved = open_listed_child(folder.old_folder, entry, DELETE | FILE_READ_ATTRIBUTES, &error);
    if (moved == nullptr) return;
    move_into(folder, moved, entry);
    CloseHandle(moved);
}

// Each entry of one old folder that is not packed, into the new folder.
// Packed folders below it are gone through on their own.
static void carry_folder(carried_folder folder) {
    alignas(8) static unsigned char listing[LISTING_SIZE];
    FILE_INFO_BY_HANDLE_CLASS batch = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder.old_folder, batch, listing, sizeof listing)) {
        batch = FileIdBothDirectoryInfo;
        for (const unsigned char* next = listing;;) {
            const FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(next);
            carry_entry(folder, entry);
            if (entry->NextEntryOffset == 0) break;
            next += entry->NextEntryOffset;
        }
    }
    if (folder.new_folder != nullptr && folder.new_folder != INVALID_HANDLE_VALUE) CloseHandle(folder.new_folder);
}

static void carry_packed_folder(HANDLE old_dir, HANDLE new_dir, const packed_name& folder) {
    HANDLE old_folder = open_folder_path(old_dir, names + folder.at, folder.length, old_folder_access, FILE_OPEN);
    if (old_folder == nullptr) return;
    carry_folder({old_folder, new_dir, nullptr, names + folder.at, folder.length});
    CloseHandle(old_folder);
}

void carry_unpacked_files(HANDLE old_dir, HANDLE new_dir) {
    load_packed_names(old_dir);
    carry_folder({old_dir, new_dir, nullptr, L"", 0});
    for (uint32_t i = 0; i < packed_count; i++) {
        if (packed[i].kind == PACKED_FOLDER) carry_packed_folder(old_dir, new_dir, packed[i]);
    }
    forget_packed_names();
}
