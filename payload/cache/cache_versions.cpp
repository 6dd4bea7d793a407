#include "payload/cache/cache_versions.h"

#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "paths/handle_facts.h"
#include "payload/build_data.h"
#include "payload/cache/cache_paths.h"
#include "payload/cache/cache_record_file.h"
#include "payload/cache/cache_swap.h"
#include "payload/directory_trust.h"
#include "shutdown/leftover_sweep.h"
#include "shutdown/remove_tree.h"

#include <wchar.h>

// More versions than this beside one another are looked at as this many:
// the ones listed after them stay until a later start.
enum { VERSION_CAPACITY = 256, LISTING_SIZE = 16384, NAME_CAPACITY = 256 };

struct seen_version {
    uint64_t id;
    uint64_t last_use;
    bool kept;
};

static seen_version versions[VERSION_CAPACITY];
static size_t version_count = 0;
alignas(8) static unsigned char listing[LISTING_SIZE];

// The launcher's directory of this template, read through `directory`; its
// last use in *last_use.
static bool is_our_version(HANDLE directory, uint64_t* last_use) {
    static cache_record_reader reader;
    if (!made_by_launcher(directory) || !cache_record_read_header(directory, reader)) return false;
    *last_use = reader.last_use;
    return reader.template_key == cache_template_key();
}

static seen_version* seen_with_id(uint64_t id) {
    for (size_t i = 0; i < version_count; i++) {
        if (versions[i].id == id) return &versions[i];
    }
    return nullptr;
}

// A real directory that may be a version: not a dot entry, and not named
// as a working directory (those are the sweep's, whatever their record).
static bool may_be_version(const FILE_ID_BOTH_DIR_INFO* entry) {
    const DWORD kind = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    const size_t length = entry->FileNameLength / sizeof(wchar_t);
    if ((entry->FileAttributes & kind) != FILE_ATTRIBUTE_DIRECTORY || length >= NAME_CAPACITY) return false;
    wchar_t name[NAME_CAPACITY];
    wmemcpy(name, entry->FileName, length);
    name[length] = L'\0';
    unsigned long pid = 0;
    const wchar_t* tail = nullptr;
    return wcscmp(name, L".") != 0 && wcscmp(name, L"..") != 0 && !parse_leftover_name(name, &pid, &tail);
}

// Each directory beside the installed one that may be a version, opened as
// itself with `access` (an open that fails, one in use included, is passed
// over) and handed to `visit`, which closes it.
static void for_each_sibling(HANDLE folder, uint64_t installed_id, ACCESS_MASK access, void (*visit)(HANDLE, uint64_t)) {
    FILE_INFO_BY_HANDLE_CLASS batch = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, batch, listing, sizeof listing)) {
        batch = FileIdBothDirectoryInfo;
        for (const unsigned char* next = listing;;) {
            const FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(next);
            DWORD error = 0;
            HANDLE child = may_be_version(entry) ? open_listed_child(folder, entry, access, &error) : nullptr;
            const uint64_t id = child != nullptr ? handle_file_id(child) : 0;
            if (child != nullptr && id != installed_id) visit(child, id);
            else if (child != nullptr) CloseHandle(child);
            if (entry->NextEntryOffset == 0) break;
            next += entry->NextEntryOffset;
        }
    }
}

static void note_version(HANDLE directory, uint64_t id) {
    uint64_t last_use = 0;
    if (version_count < VERSION_CAPACITY && is_our_version(directory, &last_use)) {
        versions[version_count++] = {id, last_use, false};
    }
    CloseHandle(directory);
}

// Opened with DELETE, which fails while a run holds the directory.
static void remove_unkept_version(HANDLE directory, uint64_t id) {
    const seen_version* seen = seen_with_id(id);
    uint64_t last_use = 0;
    if (seen == nullptr || seen->kept || !is_our_version(directory, &last_use)) {
        CloseHandle(directory);
        return;
    }
    move_old_aside(directory, target_dir);
}

// The `keep` most recently used are marked kept.
static void mark_kept(size_t keep) {
    for (size_t round = 0; round < keep && round < version_count; round++) {
        seen_version* latest = nullptr;
        for (size_t i = 0; i < version_count; i++) {
            if (!versions[i].kept && (latest == nullptr || versions[i].last_use > latest->last_use)) latest = &versions[i];
        }
        latest->kept = true;
    }
}

void prune_cached_versions(HANDLE installed) {
    if (build_keep_versions == 0) return;
    wchar_t folder_path[CACHE_PATH_CAPACITY];
    cache_folder_of(folder_path, target_dir);
    HANDLE folder = CreateFileW(folder_path, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr /* lpSecurityAttributes */,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr /* hTemplateFile */);
    if (folder == INVALID_HANDLE_VALUE) return;
    const uint64_t installed_id = handle_file_id(installed);
    version_count = 0;
    for_each_sibling(folder, installed_id, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL, note_version);
    mark_kept(build_keep_versions - 1);
    for_each_sibling(folder, installed_id, cache_held_access | DELETE, remove_unkept_version);
    CloseHandle(folder);
}
