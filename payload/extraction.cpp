#include "payload/extraction.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "paths/handle_facts.h"
#include "paths/relative_open.h"
#include "payload/payload_file.h"
#include "payload/payload_stream.h"
#include "paths/executable_hold.h"
#include "shutdown/cleanup.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

// Entries are created relative to the held target directory, one name at a
// time, never by path: a folder above it renamed, or swapped for a junction
// or link, by another process of the same user cannot send a file elsewhere.
// The directory of the last entry stays open for the next one: the payload
// lists a directory's files together.
static wchar_t entry_folder_name[ENTRY_NAME_CAPACITY];  // entry_name up to its last backslash
static HANDLE entry_folder = nullptr;                    // null: the target directory itself

static void cannot_open_entry() {
    fatal_path_error("Error, failed to open '", entry_path, "' for writing.");
}

// A directory that exists already (an earlier entry made it) is used only
// when it is a real one, never a link met inside the tree.
static HANDLE open_entry_subdirectory(HANDLE parent, const wchar_t* name, size_t length) {
    DWORD error = 0;
    HANDLE directory = open_relative(parent, name, length, FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                                               FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN_IF, FILE_DIRECTORY_FILE,
                                     nullptr /* descriptor: inherited */, &error);
    if (directory == nullptr) cannot_open_entry();
    const DWORD attributes = handle_attributes(directory);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) cannot_open_entry();
    return directory;
}

void finish_extraction() {
    if (entry_folder != nullptr) CloseHandle(entry_folder);
    entry_folder = nullptr;
    entry_folder_name[0] = L'\0';
}

// The directory the current entry goes into, made where missing.
static HANDLE open_entry_folder(size_t folder_length) {
    if (wcsncmp(entry_folder_name, entry_name, folder_length) == 0 && entry_folder_name[folder_length] == L'\0') {
        return entry_folder != nullptr ? entry_folder : target_dir_handle;
    }
    finish_extraction();
    HANDLE folder = nullptr;
    for (size_t start = 0; start < folder_length;) {
        size_t end = start;
        while (end < folder_length && entry_name[end] != L'\\') end++;
        HANDLE next = open_entry_subdirectory(folder != nullptr ? folder : target_dir_handle, entry_name + start,
                                              end - start);
        if (folder != nullptr) CloseHandle(folder);
        folder = next;
        start = end + 1;
    }
    entry_folder = folder;
    wmemcpy(entry_folder_name, entry_name, folder_length);
    entry_folder_name[folder_length] = L'\0';
    return folder != nullptr ? folder : target_dir_handle;
}

static HANDLE open_entry_file() {
    const size_t length = text_length_within(entry_name, ENTRY_NAME_CAPACITY);
    size_t folder_length = length;
    while (folder_length > 0 && entry_name[folder_length - 1] != L'\\') folder_length--;
    const size_t name_start = folder_length;
    if (folder_length > 0) folder_length--;  // the backslash
    HANDLE folder = open_entry_folder(folder_length);
    // Made new where the name is free, replaced only where it is taken: Wine
    // (8.0) truncates whatever an overwriting open finds, even the file it
    // has just made, and ext4 writes a file truncated to nothing out to disk
    // when it is closed (its guard for files rewritten in place). Removal
    // then waited for those writes: it took nearly twice as long.
    DWORD error = 0;
    HANDLE file = open_relative(folder, entry_name + name_start, length - name_start, GENERIC_WRITE, FILE_SHARE_WRITE,
                                FILE_CREATE, FILE_NON_DIRECTORY_FILE, nullptr /* descriptor: inherited */, &error);
    if (file == nullptr && error == ERROR_ALREADY_EXISTS) {
        file = open_relative(folder, entry_name + name_start, length - name_start, GENERIC_WRITE, FILE_SHARE_WRITE,
                             FILE_OVERWRITE_IF, FILE_NON_DIRECTORY_FILE, nullptr /* descriptor: inherited */, &error);
    }
    if (file == nullptr) cannot_open_entry();
    return file;
}

static const char unpack_failure[] = "Error, couldn't unpack file to target path.";

// A write may report success for part of the data (seen on a full disk under
// Wine 8.0): the rest is written again, and that write fails with the
// system's own reason. One that writes nothing at all says no more.
static void write_whole(HANDLE file, const unsigned char* data, uint32_t count) {
    while (count != 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, count, &written, nullptr /* lpOverlapped */)) {
            fatal_system_error(unpack_failure, GetLastError());
        }
        if (written == 0 || written > count) fatal_system_error(unpack_failure, ERROR_WRITE_FAULT);
        data += written;
        count -= written;
    }
}

unsigned long long extract_entry() {
    const unsigned long long size = payload_read_size();
    unsigned long long remaining = size;
    HANDLE file = open_entry_file();
    // Each write takes what the decoder's window holds of the entry, up to
    // the whole window: no copy on the way and a few large writes per entry.
    while (remaining != 0) {
        const uint32_t wanted = remaining < PAYLOAD_WINDOW_SIZE ? static_cast<uint32_t>(remaining)
                                                                : uint32_t{PAYLOAD_WINDOW_SIZE};
        const unsigned char* data = nullptr;
        const uint32_t chunk = payload_read_span(&data, wanted);
        write_whole(file, data, chunk);
        remaining -= chunk;
    }
    // Data still buffered can fail on the way to the disk only here.
    if (!CloseHandle(file)) fatal_system_error(unpack_failure, GetLastError());
    return size;
}

void close_extracted_payload() {
    finish_extraction();
    if (!payload_is_whole()) {
        // The system maps a payload in the image from the file it started:
        // one that is not whole there was damaged, not swapped in.
        const bool from_file = payload_read_from_file();
        cleanup_enabled = true;
        cleanup_target();
        if (from_file) fatal_swapped_executable();
        fatal_error("Error, couldn't decode attached data.");
    }
    payload_close();
}
