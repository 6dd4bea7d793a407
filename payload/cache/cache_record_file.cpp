/*
 * Writes a directory's record through one 64 KB buffer and later reads it back through the same
 * buffer. Writing has a fixed order: cache_record_begin opens the file and buffers the header,
 * cache_record_add appends the entries, and cache_record_finish adds the end, flushes and closes.
 * The split, name and matching functions read through a record_stream, which refills the buffer
 * and leaves each parsed part in record_reader. As this storage is static and shared, a process
 * can write or stream only one record at a time.
 */
#include "payload/cache/cache_record_file.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "paths/relative_open.h"
#include "payload/build_data.h"
#include "payload/cache/cache_check.h"
#include "payload/cache/cache_record.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

enum { RECORD_BUFFER_SIZE = 65536 };

static unsigned char record_buffer[RECORD_BUFFER_SIZE];
static size_t record_fill = 0;
static HANDLE record_file = INVALID_HANDLE_VALUE;

// Mixes in one UTF-16 unit a step, not one byte, and starts from the hash so far, so several texts
// chain into one value.
static uint64_t hash_text(uint64_t hash, const wchar_t* text) {
    for (const wchar_t* c = text; *c != L'\0'; c++) hash = (hash ^ static_cast<uint16_t>(*c)) * 1099511628211ull;
    return hash * 1099511628211ull;  // the terminator, which keeps "ab"+"c" from "a"+"bc"
}

// The order of the three texts counts, and records already on disk hold the result: after a change
// here their keys no longer match.
uint64_t cache_template_key() {
    uint64_t hash = 14695981039346656037ull;
    hash = hash_text(hash, build_target_spec);
    hash = hash_text(hash, build_company);
    return hash_text(hash, build_product);
}

static void record_flush() {
    DWORD written = 0;
    // WriteFile can succeed and still report fewer bytes, so the count is compared too.
    if (!WriteFile(record_file, record_buffer, static_cast<DWORD>(record_fill), &written, nullptr /* lpOverlapped */) ||
        written != record_fill) {
        fatal_system_error("Error, couldn't write the cache record.", GetLastError());
    }
    record_fill = 0;
}

static void record_make_room() {
    // The largest item takes 2 + 2 * 1023 + 8 = 2056 bytes, so a fill above 63480 is flushed
    // first; at exactly 63480 the item still fits. The put functions are not told how much room is
    // left, so this has to come before each append.
    if (RECORD_BUFFER_SIZE - record_fill < CACHE_RECORD_ITEM_MAX) record_flush();
}

// 100 ns units since 1601, as the record keeps a last use.
static uint64_t time_now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The record of the directory held as `directory`, opened relative to it.
static HANDLE open_record(HANDLE directory, ACCESS_MASK access, ULONG share, ULONG disposition) {
    wchar_t name[sizeof cache_record_name];
    widen_text(name, sizeof cache_record_name, cache_record_name);
    DWORD error = 0;
    HANDLE file = open_relative(directory, name, wcslen(name), access, share, disposition, FILE_NON_DIRECTORY_FILE,
                                nullptr /* descriptor: inherited */, &error);
    // Lets callers get the reason from GetLastError; they recognize failure by a null handle, not
    // by INVALID_HANDLE_VALUE.
    SetLastError(error);
    return file;
}

// Over the empty record that create_target_directory placed, held without
// sharing: a packed file of the record's name cannot take its place.
void cache_record_begin() {
    record_file = open_record(target_dir_handle, GENERIC_WRITE, 0 /* share */, FILE_OVERWRITE);
    if (record_file == nullptr) fatal_system_error("Error, couldn't write the cache record.", GetLastError());
    // Assigned, not added: the header starts the buffer over, and its 56 bytes reach the file with
    // the first flush.
    record_fill = cache_record_put_header(record_buffer, build_payload_identity, cache_template_key(), time_now());
}

void cache_record_add(const wchar_t* name, unsigned long long size) {
    record_make_room();
    record_fill += cache_record_put_entry(record_buffer + record_fill, name, size);
}

// The count has to equal the number of entries added, because a reader gets RECORD_END only when
// the two agree.
void cache_record_finish(unsigned long long count) {
    record_make_room();
    record_fill += cache_record_put_end(record_buffer + record_fill, count);
    record_flush();
    if (!CloseHandle(record_file)) fatal_system_error("Error, couldn't write the cache record.", GetLastError());
    record_file = INVALID_HANDLE_VALUE;
}

unsigned long long cache_record_size(HANDLE directory) {
    HANDLE file = open_record(directory, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN);
    if (file == nullptr) return 0;
    LARGE_INTEGER size;
    const bool known = GetFileSizeEx(file, &size) != 0;
    CloseHandle(file);
    return known ? static_cast<unsigned long long>(size.QuadPart) : 0;
}

// Reads into a buffer of its own, so record_buffer stays untouched. A file shorter than 56 bytes
// ends inside the header and gives false. The identity is not compared here; that is left to the
// caller.
bool cache_record_read_header(HANDLE directory, cache_record_reader& reader) {
    HANDLE file = open_record(directory, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN);
    if (file == nullptr) return false;
    unsigned char header[CACHE_RECORD_HEADER_SIZE];
    DWORD read = 0;
    size_t used = 0;
    cache_record_start(reader);
    const bool whole = ReadFile(file, header, sizeof header, &read, nullptr /* lpOverlapped */) &&
                       cache_record_next(reader, header, read, &used) == RECORD_HEADER;
    CloseHandle(file);
    return whole;
}

// Replaces bytes 48 to 55 and nothing else. The open fails while a function below is streaming the
// record, since those share reading only; the old time then stays.
void cache_record_mark_used(HANDLE directory) {
    HANDLE file = open_record(directory, FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN);
    if (file == nullptr) return;
    unsigned char time[8];
    const uint64_t now = time_now();
    // Lowest byte first, as the layout demands: 0x0102 is stored as 02 01 and six zeros.
    for (int i = 0; i < 8; i++) time[i] = static_cast<unsigned char>(now >> (8 * i));
    OVERLAPPED at = {};
    at.Offset = CACHE_RECORD_LAST_USE_AT;
    DWORD written = 0;
    WriteFile(file, time, sizeof time, &written, &at);
    CloseHandle(file);
}

// The record read through record_buffer, a part at a time, from any
// offset: `position` is where record_buffer[at] lies in the file.
struct record_stream {
    HANDLE file;
    size_t fill;
    size_t at;
    // Set only by a read that returns no bytes; a short read does not count as the end.
    bool at_end_of_file;
    uint64_t position;
};

// The offset must be the first byte of a part, as parsing starts right there. For 0 no seek is
// needed: a newly opened file is already at its start.
static bool stream_start(record_stream& stream, HANDLE file, uint64_t from) {
    stream = {file, 0, 0, false, from};
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(from);
    return from == 0 || SetFilePointerEx(file, offset, nullptr /* lpNewFilePointer */, FILE_BEGIN);
}

// The next part; RECORD_BAD also when the file ends inside one or cannot be read.
static cache_record_item stream_next(record_stream& stream, cache_record_reader& reader) {
    for (;;) {
        size_t used = 0;
        const cache_record_item item =
            cache_record_next(reader, record_buffer + stream.at, stream.fill - stream.at, &used);
        stream.at += used;
        stream.position += used;
        if (item != RECORD_NEED_MORE) return item;
        if (stream.at_end_of_file) return RECORD_BAD;
        // Moves the unparsed rest to the front to make room behind it. With 65536 bytes filled and
        // 65000 parsed, 536 move and up to 65000 are read. The position stays, because it counts
        // parsed bytes only.
        memmove(record_buffer, record_buffer + stream.at, stream.fill - stream.at);
        stream.fill -= stream.at;
        stream.at = 0;
        DWORD read = 0;
        if (!ReadFile(stream.file, record_buffer + stream.fill, static_cast<DWORD>(RECORD_BUFFER_SIZE - stream.fill),
                      &read, nullptr /* lpOverlapped */)) {
            return RECORD_BAD;
        }
        stream.at_end_of_file = read == 0;
        stream.fill += read;
    }
}

// Whether nothing follows what was read: the end item is the record's last byte.
static bool stream_at_end(record_stream& stream) {
    // Bytes after the end item can be in the buffer already or still in the file, so both are
    // checked.
    if (stream.at != stream.fill) return false;
    DWORD extra = 0;
    unsigned char byte;
    return ReadFile(stream.file, &byte, 1, &extra, nullptr /* lpOverlapped */) && extra == 0;
}

// Each stream_next may overwrite the name and size, so they must be used or copied before the next
// call.
static cache_record_reader record_reader;

// The header, naming this payload.
static bool header_names_this_payload(record_stream& stream) {
    return stream_next(stream, record_reader) == RECORD_HEADER &&
           memcmp(record_reader.identity, build_payload_identity, CACHE_IDENTITY_SIZE) == 0;
}

bool cache_record_split(HANDLE directory, unsigned percent, cache_record_part* later) {
    HANDLE file = open_record(directory, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN);
    if (file == nullptr) return false;
    LARGE_INTEGER size;
    record_stream stream;
    cache_record_start(record_reader);
    bool found = GetFileSizeEx(file, &size) && stream_start(stream, file, 0) && header_names_this_payload(stream);
    // With 1000 bytes and 50 percent this is 500: if entries end at 480 and 530, the later part
    // starts at 530. A split inside the header gives the first entry's offset, 56.
    const uint64_t split_at = static_cast<uint64_t>(size.QuadPart) * percent / 100;
    while (found && stream.position < split_at) {
        // Kept because reading the end item moves the position past it, while the later part has
        // to start at its first byte.
        const uint64_t before = stream.position;
        const cache_record_item item = stream_next(stream, record_reader);
        if (item == RECORD_END) {
            *later = {before, record_reader.entries};
            CloseHandle(file);
            return true;
        }
        found = item == RECORD_ENTRY;
    }
    if (found) *later = {stream.position, record_reader.entries};
    CloseHandle(file);
    return found;
}

bool cache_record_read_first_name(HANDLE directory) {
    HANDLE file = open_record(directory, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN);
    if (file == nullptr) return false;
    record_stream stream;
    cache_record_start(record_reader);
    const bool found = stream_start(stream, file, 0) && header_names_this_payload(stream) &&
                       stream_next(stream, record_reader) == RECORD_ENTRY;
    CloseHandle(file);
    if (found) text_copy(first_entry_name, FIRST_ENTRY_NAME_CAPACITY, record_reader.name);
    return found;
}

// The name passed to the callback lies in record_reader and changes with the next entry. The
// callback must not call a function here that streams a record, which would overwrite the buffer
// and reader in use.
bool cache_record_each_name(HANDLE directory, void (*each)(const wchar_t* name, size_t length)) {
    HANDLE file = open_record(directory, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN);
    if (file == nullptr) return false;
    record_stream stream;
    cache_record_start(record_reader);
    bool whole = stream_start(stream, file, 0) && stream_next(stream, record_reader) == RECORD_HEADER;
    while (whole) {
        const cache_record_item item = stream_next(stream, record_reader);
        if (item == RECORD_END) {
            whole = stream_at_end(stream);
            break;
        }
        whole = item == RECORD_ENTRY;
        if (whole) each(record_reader.name, wcslen(record_reader.name));
    }
    CloseHandle(file);
    return whole;
}

// Checks each file as its entry comes.
bool cache_record_part_matches(HANDLE directory, const cache_record_part& from, uint64_t to) {
    HANDLE file = open_record(directory, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN);
    if (file == nullptr) return false;
    cache_check_start(directory);
    cache_record_start(record_reader);
    record_stream stream;
    bool matches = false;
    if (from.at == 0) {
        matches = stream_start(stream, file, 0) && header_names_this_payload(stream);
    } else {
        // Past the header, as far on as the entries before `from` took it.
        record_reader.header_seen = true;
        // The end item's count covers the whole record. If 600 of 1000 entries come before this
        // part, counting starts at 600 and reaches 1000 after the 400 read here. The identity is
        // not compared on this path, only by the part that starts at 0.
        record_reader.entries = from.entries_before;
        matches = stream_start(stream, file, from.at);
    }
    while (matches) {
        if (stream.position >= to) {
            // Stepping over the limit means it was not an entry's first byte: with entries ending
            // at 480 and 530, a limit of 530 matches and 500 does not. CACHE_RECORD_TO_END is
            // never reached, so there the end item decides.
            matches = stream.position == to;
            break;
        }
        const cache_record_item item = stream_next(stream, record_reader);
        if (item == RECORD_END) {
            matches = stream_at_end(stream);
            break;
        }
        matches = item == RECORD_ENTRY && cache_check_file(record_reader.name, record_reader.size);
    }
    // Pairs with cache_check_start, so the loop leaves by break and not by return.
    cache_check_finish();
    CloseHandle(file);
    return matches;
}

bool cache_record_matches(HANDLE directory) {
    return cache_record_part_matches(directory, {0, 0}, CACHE_RECORD_TO_END);
}
