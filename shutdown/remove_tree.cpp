#include "shutdown/remove_tree.h"

#include "paths/handle_facts.h"
#include "paths/relative_open.h"
#include "payload/cache/cache_record.h"

#include <winternl.h>
#include <stddef.h>
#include <string.h>
#include <wchar.h>

void (*remove_tree_before_open)(HANDLE parent, const wchar_t* name) = nullptr;

// Pending directories: the one being listed and, above it, the subdirectories
// its last batch of names held. A subdirectory beyond the capacity is passed
// over (a later run of the walk gets it).
enum { STACK_CAPACITY = 1024, LISTING_SIZE = 16384 };
// Room for the longest full path the launcher forms (4096 characters with
// terminator) behind the longest prefix, \\?\UNC\ in place of \\.
enum { LONG_PATH_CAPACITY = 4096 + 8 };

static const ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
static const ACCESS_MASK file_access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
static const ACCESS_MASK directory_access = file_access | FILE_LIST_DIRECTORY;

struct removal_walk {
    HANDLE directories[STACK_CAPACITY];
    bool listed[STACK_CAPACITY];
    int depth;
    alignas(8) unsigned char listing[LISTING_SIZE];
};

bool is_real_directory(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_dot_name(const wchar_t* name, size_t length) {
    return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

static bool already_gone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Read-only files cannot be deleted, and on Windows neither can read-only
// directories' entries be marked. Zero times in the request leave the times.
static void clear_read_only(HANDLE handle, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return;
    const DWORD settable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic = {};
    // Zero would mean "leave the attributes as they are".
    basic.FileAttributes = (attributes & settable) != 0 ? (attributes & settable) : DWORD{FILE_ATTRIBUTE_NORMAL};
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

// The object goes when its last handle closes; a directory that still holds
// something cannot be marked.
static bool mark_for_deletion(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition = {TRUE /* DeleteFile */};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// What the walk compares of an opened child with its listing.
struct opened_object {
    DWORD attributes;
    unsigned long long id;
};

// FILE_STAT_INFORMATION (Windows 10 1709 and later, and Wine): the
// attributes and the id in one query.
enum { FILE_STAT_INFORMATION_CLASS = 68 };
struct file_stat_information {
    LARGE_INTEGER file_id;
    LARGE_INTEGER creation_time, last_access_time, last_write_time, change_time;
    LARGE_INTEGER allocation_size, end_of_file;
    ULONG file_attributes;
    ULONG reparse_tag;
    ULONG number_of_links;
    ACCESS_MASK effective_access;
};

static const NTSTATUS status_not_implemented = static_cast<NTSTATUS>(0xC0000002);
static const NTSTATUS status_invalid_info_class = static_cast<NTSTATUS>(0xC0000003);
static const NTSTATUS status_invalid_parameter = static_cast<NTSTATUS>(0xC000000D);

// Set once the system has refused the one-query class: it then has none.
static volatile LONG stat_class_missing = 0;

// The attributes and the id of what `handle` holds. Not through
// GetFileInformationByHandle: it also asks for the volume's serial number,
// which the walk never compares, and under Wine 8.0 that query goes to the
// mount manager in another process, which made it the dearest step of
// removing a file. Older systems answer the two questions separately.
static bool query_opened_object(HANDLE handle, opened_object* opened) {
    IO_STATUS_BLOCK status_block;
    if (stat_class_missing == 0) {
        file_stat_information stat;
        const NTSTATUS status = NtQueryInformationFile(handle, &status_block, &stat, sizeof stat,
                                                       static_cast<FILE_INFORMATION_CLASS>(FILE_STAT_INFORMATION_CLASS));
        if (status >= 0) {
            opened->attributes = stat.file_attributes;
            opened->id = static_cast<unsigned long long>(stat.file_id.QuadPart);
            return true;
        }
        if (status != status_invalid_info_class && status != status_not_implemented && status != status_invalid_parameter) {
            return false;
        }
        stat_class_missing = 1;
    }
    FILE_ATTRIBUTE_TAG_INFORMATION tag;
    FILE_INTERNAL_INFORMATION internal;
    if (NtQueryInformationFile(handle, &status_block, &tag, sizeof tag, FileAttributeTagInformation) < 0 ||
        NtQueryInformationFile(handle, &status_block, &internal, sizeof internal, FileInternalInformation) < 0) {
        return false;
    }
    opened->attributes = tag.FileAttributes;
    opened->id = static_cast<unsigned long long>(internal.IndexNumber.QuadPart);
    return true;
}

// The open must give the very object the listing named. Windows opens a
// link as itself, so a directory swapped for a junction after the listing
// shows up as a reparse point; Wine 8 follows a Unix symbolic link even
// when asked not to, and there only the file id tells the link's target
// from the directory that was listed.
static bool is_listed_object(const FILE_ID_BOTH_DIR_INFO* entry, const opened_object& opened) {
    const DWORD kind = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((entry->FileAttributes & kind) != (opened.attributes & kind)) return false;
    // A file system without ids in its listing gives zero there.
    return entry->FileId.QuadPart == 0 || static_cast<unsigned long long>(entry->FileId.QuadPart) == opened.id;
}

static void call_seam(HANDLE parent, const wchar_t* name, size_t length) {
    wchar_t terminated[512];
    if (remove_tree_before_open == nullptr || length >= 512) return;
    memcpy(terminated, name, length * sizeof(wchar_t));
    terminated[length] = L'\0';
    remove_tree_before_open(parent, terminated);
}

HANDLE open_listed_child(HANDLE parent, const FILE_ID_BOTH_DIR_INFO* entry, ACCESS_MASK access, DWORD* error) {
    const size_t length = entry->FileNameLength / sizeof(wchar_t);
    call_seam(parent, entry->FileName, length);
    HANDLE child = open_relative(parent, entry->FileName, length, access, share_all, FILE_OPEN, 0 /* options */,
                                 nullptr /* descriptor */, error);
    if (child == nullptr) return nullptr;
    opened_object opened;
    if (!query_opened_object(child, &opened) || !is_listed_object(entry, opened)) {
        CloseHandle(child);
        *error = ERROR_CANT_ACCESS_FILE;
        return nullptr;
    }
    return child;
}

// The launcher's record at the top of a tree says the launcher made it, and
// a later start's sweep removes only what it says so of: it goes last, so
// that a tree which keeps something (a file in use, a start killed in the
// middle of its removal) is still the sweep's to finish.
static bool is_launcher_record(const FILE_ID_BOTH_DIR_INFO* entry) {
    const size_t length = entry->FileNameLength / sizeof(wchar_t);
    if ((entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        length != sizeof cache_record_name - 1) {
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        if (entry->FileName[i] != static_cast<wchar_t>(cache_record_name[i])) return false;
    }
    return true;
}

// A file, or a link of either kind, removed as itself.
static void remove_file_entry(HANDLE parent, const FILE_ID_BOTH_DIR_INFO* entry) {
    DWORD error = 0;
    HANDLE file = open_listed_child(parent, entry, file_access, &error);
    if (file == nullptr) return;  // gone already, or passed over
    clear_read_only(file, entry->FileAttributes);
    mark_for_deletion(file);
    CloseHandle(file);
}

// A real directory is put on the stack, to be emptied before it goes; a file
// or a link of either kind is removed on the spot, the top's record only
// once nothing else is left.
static void remove_entry(removal_walk& walk, HANDLE parent, const FILE_ID_BOTH_DIR_INFO* entry) {
    if (is_dot_name(entry->FileName, entry->FileNameLength / sizeof(wchar_t))) return;
    if (parent == walk.directories[0] && is_launcher_record(entry)) return;
    if (!is_real_directory(entry->FileAttributes)) return remove_file_entry(parent, entry);
    DWORD error = 0;
    HANDLE child = open_listed_child(parent, entry, directory_access, &error);
    if (child == nullptr) return;  // gone already, or passed over
    clear_read_only(child, entry->FileAttributes);
    if (walk.depth < STACK_CAPACITY) {
        walk.directories[walk.depth] = child;
        walk.listed[walk.depth] = false;
        walk.depth++;
        return;
    }
    CloseHandle(child);
}

static void remove_listed_entries(removal_walk& walk, HANDLE directory) {
    const unsigned char* next = walk.listing;
    for (;;) {
        const FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(next);
        remove_entry(walk, directory, entry);
        if (entry->NextEntryOffset == 0) return;
        next += entry->NextEntryOffset;
    }
}

// The top's record, when nothing but it is left there; true when the top
// then holds nothing more (the record, as every file, goes when its handle
// closes).
static bool remove_record_when_alone(removal_walk& walk, HANDLE top) {
    alignas(8) unsigned char record[sizeof(FILE_ID_BOTH_DIR_INFO) + sizeof cache_record_name * sizeof(wchar_t)];
    bool has_record = false;
    FILE_INFO_BY_HANDLE_CLASS batch = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(top, batch, walk.listing, sizeof walk.listing)) {
        batch = FileIdBothDirectoryInfo;
        for (const unsigned char* next = walk.listing;;) {
            const FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(next);
            const size_t size = offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + entry->FileNameLength;
            if (is_launcher_record(entry) && size <= sizeof record) {
                memcpy(record, entry, size);
                has_record = true;
            } else if (!is_dot_name(entry->FileName, entry->FileNameLength / sizeof(wchar_t))) {
                return false;
            }
            if (entry->NextEntryOffset == 0) break;
            next += entry->NextEntryOffset;
        }
    }
    if (GetLastError() != ERROR_NO_MORE_FILES) return false;
    if (has_record) remove_file_entry(top, reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record));
    return true;
}

// Empties the directory held by `directory` and, when `mark_top`, marks it
// for deletion as well. True when that mark was set.
static bool walk_and_remove(HANDLE directory, bool mark_top) {
    const DWORD attributes = handle_attributes(directory);
    if (attributes == INVALID_FILE_ATTRIBUTES || !is_real_directory(attributes)) return false;
    clear_read_only(directory, attributes);
    removal_walk walk;
    walk.directories[0] = directory;
    walk.listed[0] = false;
    walk.depth = 1;
    bool top_marked = false;
    while (walk.depth > 0) {
        const int level = walk.depth - 1;
        HANDLE current = walk.directories[level];
        // From the start on the first listing: the caller's handle may have
        // been listed before (a repeated removal).
        const FILE_INFO_BY_HANDLE_CLASS batch = walk.listed[level] ? FileIdBothDirectoryInfo
                                                                   : FileIdBothDirectoryRestartInfo;
        walk.listed[level] = true;
        if (GetFileInformationByHandleEx(current, batch, walk.listing, sizeof walk.listing)) {
            remove_listed_entries(walk, current);
            continue;
        }
        // Listed to its end: the directory goes, and the walk carries on
        // with what lies below it on the stack.
        walk.depth--;
        if (level > 0) {
            mark_for_deletion(current);
            CloseHandle(current);
        } else if (remove_record_when_alone(walk, current) && mark_top) {
            top_marked = mark_for_deletion(current);
        }
    }
    return top_marked;
}

bool remove_tree_at(HANDLE directory) {
    return walk_and_remove(directory, true);
}

// Lists `directory` from its start; true as soon as `test` holds for an
// entry. *listed_to_end tells a listing that ran out from one that failed.
static bool any_entry(HANDLE directory, bool (*test)(HANDLE, const FILE_ID_BOTH_DIR_INFO*), bool* listed_to_end) {
    alignas(8) unsigned char listing[LISTING_SIZE];
    FILE_INFO_BY_HANDLE_CLASS batch = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(directory, batch, listing, sizeof listing)) {
        batch = FileIdBothDirectoryInfo;
        const unsigned char* next = listing;
        for (;;) {
            const FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(next);
            if (test(directory, entry)) return true;
            if (entry->NextEntryOffset == 0) break;
            next += entry->NextEntryOffset;
        }
    }
    *listed_to_end = GetLastError() == ERROR_NO_MORE_FILES;
    return false;
}

static bool is_not_dot_entry(HANDLE, const FILE_ID_BOTH_DIR_INFO* entry) {
    return !is_dot_name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
}

// Only "." and ".." (or nothing, on a file system that lists neither).
static bool is_empty(HANDLE directory) {
    bool listed_to_end = false;
    return !any_entry(directory, is_not_dot_entry, &listed_to_end) && listed_to_end;
}

bool empty_tree_at(HANDLE directory) {
    walk_and_remove(directory, false);
    return is_empty(directory);
}

// The \\?\ form lifts the 260-character limit of the plain Win32 form.
static bool long_form(wchar_t* out, const wchar_t* path) {
    const wchar_t* prefix = L"\\\\?\\";
    const wchar_t* rest = path;
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) {
        prefix = L"";
    } else if (path[0] == L'\\' && path[1] == L'\\') {
        prefix = L"\\\\?\\UNC\\";
        rest = path + 2;
    }
    const size_t prefix_length = wcslen(prefix);
    const size_t rest_length = wcslen(rest);
    if (prefix_length + rest_length >= LONG_PATH_CAPACITY) return false;
    memcpy(out, prefix, prefix_length * sizeof(wchar_t));
    memcpy(out + prefix_length, rest, (rest_length + 1) * sizeof(wchar_t));
    return true;
}

HANDLE open_directory_for_removal(const wchar_t* path, DWORD* error) {
    wchar_t long_path[LONG_PATH_CAPACITY];
    if (!long_form(long_path, path)) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    HANDLE directory = CreateFileW(long_path, directory_access | SYNCHRONIZE, share_all,
                                   nullptr /* lpSecurityAttributes */, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr /* hTemplateFile */);
    if (directory == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return nullptr;
    }
    return directory;
}

HANDLE open_subdirectory_for_removal(HANDLE parent, const wchar_t* name, DWORD* error) {
    return open_relative(parent, name, wcslen(name), directory_access, share_all, FILE_OPEN, FILE_DIRECTORY_FILE,
                         nullptr /* descriptor */, error);
}

bool remove_tree(const wchar_t* path) {
    DWORD error = 0;
    HANDLE directory = open_directory_for_removal(path, &error);
    if (directory == nullptr) return already_gone(error);
    const bool removed = remove_tree_at(directory);
    CloseHandle(directory);
    return removed;
}

// Sharing refuses the write open while another process holds the file
// without write sharing; the system refuses it for a mapped image.
static bool file_in_use(HANDLE parent, const FILE_ID_BOTH_DIR_INFO* entry) {
    DWORD error = 0;
    HANDLE probe = open_relative(parent, entry->FileName, entry->FileNameLength / sizeof(wchar_t), FILE_WRITE_DATA,
                                 share_all, FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr /* descriptor */, &error);
    if (probe != nullptr) CloseHandle(probe);
    return probe == nullptr && error == ERROR_SHARING_VIOLATION;
}

static bool is_file_in_use(HANDLE directory, const FILE_ID_BOTH_DIR_INFO* entry) {
    return !(entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && file_in_use(directory, entry);
}

bool directory_in_use(HANDLE directory) {
    bool listed_to_end = false;
    return any_entry(directory, is_file_in_use, &listed_to_end);
}
