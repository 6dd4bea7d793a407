#include "payload/cache_check.h"

#include "launcher/bounded_text.h"
#include "paths/relative_open.h"
#include "payload/cache_record.h"
#include "payload/entry_name_check.h"

#include <stdint.h>
#include <string.h>

// What a folder's listing gave is kept in one table for all folders, keyed
// by the folder and the name folded to upper case as the file system
// compares names (the record holds them as packed, a folder met again
// keeps the case it was made with). So each folder is listed once, however
// the record's entries are ordered: onefile packs in name order, in which a
// folder's files and its subfolders' files interleave. A table that fills
// up is emptied and the check goes on from there; a single folder that
// holds more than the table can is asked about one name at a time.
enum {
    SLOT_COUNT = 65536,  // a power of two, twice the entries held
    ENTRY_CAPACITY = 32768,
    NAME_CAPACITY = 1 << 20,  // UTF-16 units of the entries' names
    FOLDER_CAPACITY = 8192,
    LISTING_SIZE = 65536,
};

extern "C" NTSYSAPI WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR SourceCharacter);

struct listed_entry {
    uint32_t folder;  // the folder whose listing named it
    uint32_t name_at;
    uint32_t name_length;
    uint32_t attributes;
    uint64_t size;
    uint64_t id;     // the file system's id; 0 where it gives none
    uint32_t child;  // its folder index once the check has gone into it; 0: not yet
};

struct checked_folder {
    uint32_t entry;  // its entry in the parent's listing; the top has none
    bool listed;
};

enum walk_result { WALK_WHOLE, WALK_DAMAGED, WALK_TABLE_FULL };

static HANDLE top = nullptr;
static uint32_t slots[SLOT_COUNT];  // entry index + 1; 0: free
static listed_entry entries[ENTRY_CAPACITY];
static uint32_t entry_count = 0;
static wchar_t names[NAME_CAPACITY];
static uint32_t names_used = 0;
static checked_folder folders[FOLDER_CAPACITY];
static uint32_t folder_count = 0;
alignas(8) static unsigned char listing[LISTING_SIZE];

static void forget_listings() {
    memset(slots, 0, sizeof slots);
    entry_count = 0;
    names_used = 0;
    folders[0] = {0, false};
    folder_count = 1;
}

void cache_check_start(HANDLE directory) {
    top = directory;
    forget_listings();
}

static wchar_t folded(wchar_t unit) {
    if (unit < 0x80) return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - L'a' + L'A') : unit;
    return RtlUpcaseUnicodeChar(unit);
}

static uint32_t slot_of(uint32_t folder, const wchar_t* name, size_t length) {
    uint64_t hash = 14695981039346656037ull ^ folder;
    for (size_t i = 0; i < length; i++) hash = (hash ^ static_cast<uint16_t>(folded(name[i]))) * 1099511628211ull;
    return static_cast<uint32_t>(hash ^ (hash >> 32)) & (SLOT_COUNT - 1);
}

static bool is_named(const listed_entry& entry, uint32_t folder, const wchar_t* name, size_t length) {
    if (entry.folder != folder || entry.name_length != length) return false;
    for (size_t i = 0; i < length; i++) {
        if (folded(names[entry.name_at + i]) != folded(name[i])) return false;
    }
    return true;
}

static listed_entry* find_entry(uint32_t folder, const wchar_t* name, size_t length) {
    for (uint32_t slot = slot_of(folder, name, length);; slot = (slot + 1) & (SLOT_COUNT - 1)) {
        if (slots[slot] == 0) return nullptr;
        listed_entry& entry = entries[slots[slot] - 1];
        if (is_named(entry, folder, name, length)) return &entry;
    }
}

static bool is_dot_name(const wchar_t* name, size_t length) {
    return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

// False when the table is full.
static bool keep_entry(uint32_t folder, const FILE_ID_BOTH_DIR_INFO* info) {
    const size_t length = info->FileNameLength / sizeof(wchar_t);
    if (is_dot_name(info->FileName, length)) return true;
    if (entry_count == ENTRY_CAPACITY || NAME_CAPACITY - names_used < length) return false;
    listed_entry& entry = entries[entry_count];
    entry = {folder, names_used, static_cast<uint32_t>(length), info->FileAttributes,
             static_cast<uint64_t>(info->EndOfFile.QuadPart), static_cast<uint64_t>(info->FileId.QuadPart), 0};
    memcpy(names + names_used, info->FileName, length * sizeof(wchar_t));
    names_used += static_cast<uint32_t>(length);
    uint32_t slot = slot_of(folder, info->FileName, length);
    while (slots[slot] != 0) slot = (slot + 1) & (SLOT_COUNT - 1);
    slots[slot] = ++entry_count;
    return true;
}

// Every name and size `directory` holds, a batch of them per call.
static walk_result list_into_table(uint32_t folder, HANDLE directory) {
    FILE_INFO_BY_HANDLE_CLASS batch = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(directory, batch, listing, sizeof listing)) {
        batch = FileIdBothDirectoryInfo;
        for (const unsigned char* next = listing;;) {
            const FILE_ID_BOTH_DIR_INFO* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(next);
            if (!keep_entry(folder, info)) return WALK_TABLE_FULL;
            if (info->NextEntryOffset == 0) break;
            next += info->NextEntryOffset;
        }
    }
    if (GetLastError() != ERROR_NO_MORE_FILES) return WALK_DAMAGED;
    folders[folder].listed = true;
    return WALK_WHOLE;
}

static uint64_t file_id(const BY_HANDLE_FILE_INFORMATION& information) {
    return (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

// A folder below the top is opened by its path relative to the top's
// handle and must be the very directory its parent's listing named: a
// folder swapped for a link since (Wine 8.0 follows a Unix symbolic link
// even when asked not to) shows another id, or a reparse point.
static HANDLE open_listed_folder(uint32_t folder, const wchar_t* path, size_t length) {
    DWORD error = 0;
    HANDLE directory = open_relative(top, path, length, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                     FILE_DIRECTORY_FILE, nullptr /* descriptor */, &error);
    if (directory == nullptr) return nullptr;
    const listed_entry& listed = entries[folders[folder].entry];
    BY_HANDLE_FILE_INFORMATION opened;
    if (!GetFileInformationByHandle(directory, &opened) || (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (listed.id != 0 && listed.id != file_id(opened))) {
        CloseHandle(directory);
        return nullptr;
    }
    return directory;
}

// The folder `name`'s first `length` units name, listed unless it was.
static walk_result list_folder(uint32_t folder, const wchar_t* name, size_t length) {
    if (folders[folder].listed) return WALK_WHOLE;
    if (folder == 0) return list_into_table(0, top);
    HANDLE directory = open_listed_folder(folder, name, length);
    if (directory == nullptr) return WALK_DAMAGED;
    const walk_result listed = list_into_table(folder, directory);
    CloseHandle(directory);
    return listed;
}

static bool is_plain_file(uint32_t attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

static bool is_real_directory(uint32_t attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY;
}

// Down the name's folders, each looked up in its parent's listing.
static walk_result walk_to_file(const wchar_t* name, size_t length, unsigned long long size) {
    uint32_t folder = 0;
    for (size_t start = 0;;) {
        size_t end = start;
        while (end < length && name[end] != L'\\') end++;
        const walk_result listed = list_folder(folder, name, start == 0 ? 0 : start - 1);
        if (listed != WALK_WHOLE) return listed;
        listed_entry* entry = find_entry(folder, name + start, end - start);
        if (end == length) {
            return entry != nullptr && is_plain_file(entry->attributes) && entry->size == size ? WALK_WHOLE : WALK_DAMAGED;
        }
        if (entry == nullptr || !is_real_directory(entry->attributes)) return WALK_DAMAGED;
        if (entry->child == 0) {
            if (folder_count == FOLDER_CAPACITY) return WALK_TABLE_FULL;
            folders[folder_count] = {static_cast<uint32_t>(entry - entries), false};
            entry->child = folder_count++;
        }
        folder = entry->child;
        start = end + 1;
    }
}

// For a folder too large for the table: the file itself, opened as itself
// relative to the top.
static bool file_is_whole_by_open(const wchar_t* name, size_t length, unsigned long long size) {
    DWORD error = 0;
    HANDLE file = open_relative(top, name, length, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                FILE_NON_DIRECTORY_FILE, nullptr /* descriptor */, &error);
    if (file == nullptr) return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool whole = GetFileInformationByHandle(file, &information) && is_plain_file(information.dwFileAttributes) &&
                       ((static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                        information.nFileSizeLow) == size;
    CloseHandle(file);
    return whole;
}

bool cache_check_file(const wchar_t* name, unsigned long long size) {
    const size_t length = text_length_within(name, CACHE_RECORD_NAME_CAPACITY);
    if (check_entry_name(name, length) != ENTRY_NAME_SAFE) return false;
    walk_result result = walk_to_file(name, length, size);
    if (result == WALK_TABLE_FULL) {
        forget_listings();
        result = walk_to_file(name, length, size);
    }
    if (result == WALK_TABLE_FULL) return file_is_whole_by_open(name, length, size);
    return result == WALK_WHOLE;
}
