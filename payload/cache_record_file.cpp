/*
 * Writes the list of a cached directory's files and later checks the directory against it. Writing
 * runs begin, add per file, then finish, through one shared buffer and one open handle, so the
 * order is fixed and only one record can be in progress. The check borrows the same buffer and
 * must not run in between. Failed writes of the list are fatal, while a failed read answers false
 * and a failed last-use stamp is ignored.
 */
#include "payload/cache_record_file.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "paths/relative_open.h"
#include "payload/build_data.h"
#include "payload/cache_check.h"
#include "payload/cache_record.h"
#include "payload/cache_versions.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

enum { RECORD_BUFFER_SIZE = 65536 };

static unsigned char record_buffer[RECORD_BUFFER_SIZE];
static size_t record_fill = 0;
static HANDLE record_file = INVALID_HANDLE_VALUE;

static void record_flush() {
    DWORD written = 0;
    if (!WriteFile(record_file, record_buffer, static_cast<DWORD>(record_fill), &written, nullptr /* lpOverlapped */) ||
        written != record_fill) {
        fatal_system_error("Error, couldn't write the cache record.", GetLastError());
    }
    record_fill = 0;
}

static void record_make_room() {
    // The put functions are given no buffer size, so this check before an entry or the end is what
    // keeps them inside the buffer.
    if (RECORD_BUFFER_SIZE - record_fill < CACHE_RECORD_ITEM_MAX) record_flush();
}

// 100 ns units since 1601, as the record keeps a last use.
static uint64_t time_now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The record of the directory held as `directory`, opened relative to it.
static HANDLE open_record(HANDLE directory, ACCESS_MASK access, ULONG share, ULONG disposition) {
    wchar_t name[sizeof cache_record_name];
    widen_text(name, sizeof cache_record_name, cache_record_name);
    DWORD error = 0;
    HANDLE file = open_relative(directory, name, wcslen(name), access, share, disposition, FILE_NON_DIRECTORY_FILE,
                                nullptr /* descriptor: inherited */, &error);
    // Left as the thread's last error, where cache_record_begin picks it up after a null handle.
    SetLastError(error);
    return file;
}

// Over the empty record that create_target_directory placed, held without
// sharing: a packed file of the record's name cannot take its place.
void cache_record_begin() {
    record_file = open_record(target_dir_handle, GENERIC_WRITE, 0 /* share */, FILE_OVERWRITE);
    if (record_file == nullptr) fatal_system_error("Error, couldn't write the cache record.", GetLastError());
    // Set, not added to: the header goes to the front, over whatever a check left in the buffer.
    record_fill = cache_record_put_header(record_buffer, build_payload_identity, cache_template_key(), time_now());
}

void cache_record_add(const wchar_t* name, unsigned long long size) {
    record_make_room();
    record_fill += cache_record_put_entry(record_buffer + record_fill, name, size);
}

// The end item goes last, so a record cut short lacks it and cache_record_matches refuses it.
void cache_record_finish(unsigned long long count) {
    record_make_room();
    record_fill += cache_record_put_end(record_buffer + record_fill, count);
    record_flush();
    if (!CloseHandle(record_file)) fatal_system_error("Error, couldn't write the cache record.", GetLastError());
    record_file = INVALID_HANDLE_VALUE;
}

bool cache_record_read_header(HANDLE directory, cache_record_reader& reader) {
    HANDLE file = open_record(directory, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN);
    if (file == nullptr) return false;
    unsigned char header[CACHE_RECORD_HEADER_SIZE];
    DWORD read = 0;
    size_t used = 0;
    cache_record_start(reader);
    // One read is enough, and a file too short for a header fails here. The identity is left in
    // the reader uncompared, for the caller to judge.
    const bool whole = ReadFile(file, header, sizeof header, &read, nullptr /* lpOverlapped */) &&
                       cache_record_next(reader, header, read, &used) == RECORD_HEADER;
    CloseHandle(file);
    return whole;
}

void cache_record_mark_used(HANDLE directory) {
    HANDLE file = open_record(directory, FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN);
    if (file == nullptr) return;
    unsigned char time[8];
    const uint64_t now = time_now();
    // Low byte first: 0x0102 becomes 02, 01 and six zeros.
    for (int i = 0; i < 8; i++) time[i] = static_cast<unsigned char>(now >> (8 * i));
    OVERLAPPED at = {};
    at.Offset = CACHE_RECORD_LAST_USE_AT;
    DWORD written = 0;
    WriteFile(file, time, sizeof time, &written, &at);
    CloseHandle(file);
}

// Reads the record through a fixed buffer, checking each file as its entry
// comes.
bool cache_record_matches(HANDLE directory) {
    HANDLE file = open_record(directory, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN);
    if (file == nullptr) return false;
    cache_check_start(directory);
    static cache_record_reader reader;
    cache_record_start(reader);
    size_t fill = 0, at = 0;
    bool at_end_of_file = false, matches = false;
    for (;;) {
        size_t used = 0;
        const cache_record_item item = cache_record_next(reader, record_buffer + at, fill - at, &used);
        at += used;
        if (item == RECORD_BAD) break;
        if (item == RECORD_HEADER && memcmp(reader.identity, build_payload_identity, CACHE_IDENTITY_SIZE) != 0) break;
        if (item == RECORD_ENTRY && !cache_check_file(reader.name, reader.size)) break;
        if (item == RECORD_END) {
            DWORD extra = 0;
            unsigned char byte;
            // Nothing may follow the end item, neither in the buffer nor in the file, so one more
            // read must succeed with zero bytes.
            matches = at == fill && ReadFile(file, &byte, 1, &extra, nullptr /* lpOverlapped */) && extra == 0;
            break;
        }
        if (item != RECORD_NEED_MORE) continue;
        // The file ended in the middle of an item.
        if (at_end_of_file) break;
        // Moves the unread tail to the front: with fill 65536 and at 65500, 36 bytes move and
        // 65500 are free for the next read.
        memmove(record_buffer, record_buffer + at, fill - at);
        fill -= at;
        at = 0;
        DWORD read = 0;
        if (!ReadFile(file, record_buffer + fill, static_cast<DWORD>(RECORD_BUFFER_SIZE - fill), &read,
                      nullptr /* lpOverlapped */)) {
            break;
        }
        // A full buffer asks for zero bytes and so lands here too, which ends the loop for an item
        // that never completes.
        at_end_of_file = read == 0;
        fill += read;
    }
    // Every break leads here, so the check started above is always finished.
    cache_check_finish();
    CloseHandle(file);
    return matches;
}
