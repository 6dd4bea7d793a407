#include "payload/cache/cache_check.h"

#include "launcher/bounded_text.h"
#include "paths/handle_facts.h"
#include "paths/ntdll_calls.h"
#include "paths/relative_open.h"
#include "payload/cache/cache_record.h"
#include "payload/entry_name_check.h"

#include <winternl.h>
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
//
// A folder is listed a batch at a time, the next batch only when a name is
// not among those listed so far: the batch that would only say "no more"
// costs Wine (8.0) about a millisecond, as much as the listing itself.
enum {
    SLOT_COUNT = 65536,  // a power of two, twice the entries held
    ENTRY_CAPACITY = 32768,
    NAME_CAPACITY = 1 << 20,  // UTF-16 units of the entries' names
    FOLDER_CAPACITY = 8192,
    LISTING_SIZE = 65536,
};

struct listed_entry {
    uint32_t folder;  // the folder whose listing named it
    uint32_t name_at;
    uint32_t name_length;
    uint32_t attributes;
    uint64_t size;
    uint64_t id;     // the file system's id; 0 where it gives none
    uint32_t child;  // its folder index once the check has gone into it; 0: not yet
};

enum listing_state { FOLDER_UNLISTED, FOLDER_PARTLY_LISTED, FOLDER_LISTED };

struct checked_folder {
    uint32_t entry;  // its entry in the parent's listing; the top has none
    listing_state state;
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
// The folder below the top whose listing goes on at its next batch, open;
// null when there is none. The top's own listing goes on through `top`.
static HANDLE listed_folder = nullptr;
static uint32_t listed_folder_index = 0;

static void close_listed_folder() {
    if (listed_folder != nullptr) CloseHandle(listed_folder);
    listed_folder = nullptr;
}

static void forget_listings() {
    close_listed_folder();
    memset(slots, 0, sizeof slots);
    entry_count = 0;
    names_used = 0;
    folders[0] = {0, FOLDER_UNLISTED};
    folder_count = 1;
}

void cache_check_start(HANDLE directory) {
    top = directory;
    forget_listings();
}

void cache_check_finish() {
    close_listed_folder();
}

wchar_t cache_folded_unit(wchar_t unit) {
    if (unit < 0x80) return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - L'a' + L'A') : unit;
    return RtlUpcaseUnicodeChar(unit);
}

static uint32_t slot_of(uint32_t folder, const wchar_t* name, size_t length) {
    uint64_t hash = 14695981039346656037ull ^ folder;
    for (size_t i = 0; i < length; i++) hash = (hash ^ static_cast<uint16_t>(cache_folded_unit(name[i]))) * 1099511628211ull;
    return static_cast<uint32_t>(hash ^ (hash >> 32)) & (SLOT_COUNT - 1);
}

static bool is_named(const listed_entry& entry, uint32_t folder, const wchar_t* name, size_t length) {
    if (entry.folder != folder || entry.name_length != length) return false;
    for (size_t i = 0; i < length; i++) {
        if (cache_folded_unit(names[entry.name_at + i]) != cache_folded_unit(name[i])) return false;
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

// False when the table is full. A folder listed again from its start (its
// handle was let go for another's) names what the table holds already.
static bool keep_entry(uint32_t folder, const FILE_ID_BOTH_DIR_INFO* info) {
    const size_t length = info->FileNameLength / sizeof(wchar_t);
    if (is_dot_name(info->FileName, length) || find_entry(folder, info->FileName, length) != nullptr) return true;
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

static bool is_plain_file(uint32_t attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

static bool is_real_directory(uint32_t attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY;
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
    if (!is_real_directory(handle_attributes(directory)) || (listed.id != 0 && listed.id != handle_file_id(directory))) {
        CloseHandle(directory);
        return nullptr;
    }
    return directory;
}

// The handle `folder` (whose path is the first `length` units of `name`)
// is listed through, opened when it is not the one open; *from_start when
// its listing starts over.
static HANDLE folder_handle(uint32_t folder, const wchar_t* name, size_t length, bool* from_start) {
    *from_start = folders[folder].state == FOLDER_UNLISTED;
    if (folder == 0) return top;
    if (listed_folder != nullptr && listed_folder_index == folder) return listed_folder;
    close_listed_folder();
    listed_folder = open_listed_folder(folder, name, length);
    listed_folder_index = folder;
    *from_start = true;
    return listed_folder;
}

// The next batch of names and sizes of `folder` into the table.
static walk_result list_next_batch(uint32_t folder, const wchar_t* name, size_t length) {
    bool from_start = false;
    HANDLE directory = folder_handle(folder, name, length, &from_start);
    if (directory == nullptr) return WALK_DAMAGED;
    const FILE_INFO_BY_HANDLE_CLASS batch = from_start ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
    if (!GetFileInformationByHandleEx(directory, batch, listing, sizeof listing)) {
        if (GetLastError() != ERROR_NO_MORE_FILES) return WALK_DAMAGED;
        folders[folder].state = FOLDER_LISTED;
        if (directory == listed_folder) close_listed_folder();
        return WALK_WHOLE;
    }
    folders[folder].state = FOLDER_PARTLY_LISTED;
    for (const unsigned char* next = listing;;) {
        const FILE_ID_BOTH_DIR_INFO* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(next);
        if (!keep_entry(folder, info)) return WALK_TABLE_FULL;
        if (info->NextEntryOffset == 0) return WALK_WHOLE;
        next += info->NextEntryOffset;
    }
}

// The entry `part` (of `length` units) of `folder` names, listed as far as
// needed; null in *found when the folder holds no such name.
static walk_result look_up(uint32_t folder, const wchar_t* name, size_t folder_length, const wchar_t* part,
                           size_t length, listed_entry** found) {
    for (;;) {
        *found = folders[folder].state == FOLDER_UNLISTED ? nullptr : find_entry(folder, part, length);
        if (*found != nullptr || folders[folder].state == FOLDER_LISTED) return WALK_WHOLE;
        const walk_result listed = list_next_batch(folder, name, folder_length);
        if (listed != WALK_WHOLE) return listed;
    }
}

// Down the name's folders, each looked up in its parent's listing.
static walk_result walk_to_file(const wchar_t* name, size_t length, unsigned long long size) {
    uint32_t folder = 0;
    for (size_t start = 0;;) {
        size_t end = start;
        while (end < length && name[end] != L'\\') end++;
        listed_entry* entry = nullptr;
        const walk_result listed = look_up(folder, name, start == 0 ? 0 : start - 1, name + start, end - start, &entry);
        if (listed != WALK_WHOLE) return listed;
        if (end == length) {
            return entry != nullptr && is_plain_file(entry->attributes) && entry->size == size ? WALK_WHOLE : WALK_DAMAGED;
        }
        if (entry == nullptr || !is_real_directory(entry->attributes)) return WALK_DAMAGED;
        if (entry->child == 0) {
            if (folder_count == FOLDER_CAPACITY) return WALK_TABLE_FULL;
            folders[folder_count] = {static_cast<uint32_t>(entry - entries), FOLDER_UNLISTED};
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
    FILE_STANDARD_INFO standard;
    const bool whole = is_plain_file(handle_attributes(file)) &&
                       GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
                       static_cast<unsigned long long>(standard.EndOfFile.QuadPart) == size;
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
