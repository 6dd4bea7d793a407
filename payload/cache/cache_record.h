// The record a cached target directory carries: the identity of the payload
// it was extracted from and every file's name and size. The launcher writes
// it last, before the directory gets its final name, and a later run uses
// the directory only when the record names its own payload and every file
// is there with its size. Needs nothing of Windows (fuzzed natively).
//
// Layout, little-endian: "OFRECRD2", the 32-byte identity, the template's
// key (8 bytes: which directories are versions of the same application, see
// cache_template_key), the time of the last start that used the directory
// (8 bytes, 100 ns units since 1601, rewritten in place by each such start);
// per file its name's length in UTF-16 units (1 to 1023, 2 bytes), the name,
// its size (8 bytes); then a zero length and the count of files (8 bytes),
// and nothing after.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The record's file name at the top of the directory. onefile refuses to
// pack a file of this name for a cached directory.
constexpr char cache_record_name[] = ".onefile-record";

enum {
    CACHE_IDENTITY_SIZE = 32,
    CACHE_RECORD_NAME_CAPACITY = 1024,
    CACHE_RECORD_TEMPLATE_KEY_AT = 8 + CACHE_IDENTITY_SIZE,
    CACHE_RECORD_LAST_USE_AT = CACHE_RECORD_TEMPLATE_KEY_AT + 8,
    CACHE_RECORD_HEADER_SIZE = CACHE_RECORD_LAST_USE_AT + 8,
    CACHE_RECORD_ITEM_MAX = 2 + 2 * (CACHE_RECORD_NAME_CAPACITY - 1) + 8,
};

// Each writes one part at `out`, which has room for it, and returns its size.
size_t cache_record_put_header(unsigned char* out, const unsigned char identity[CACHE_IDENTITY_SIZE],
                               uint64_t template_key, uint64_t last_use);
size_t cache_record_put_entry(unsigned char* out, const wchar_t* name, uint64_t size);
size_t cache_record_put_end(unsigned char* out, uint64_t count);

enum cache_record_item {
    RECORD_NEED_MORE,  // the bytes given end inside the next part
    RECORD_HEADER,     // identity, template_key and last_use filled in
    RECORD_ENTRY,      // name and size filled in
    RECORD_END,        // the count matched: the record is whole if no byte follows
    RECORD_BAD,        // not a record this launcher wrote
};

struct cache_record_reader {
    bool header_seen;
    uint64_t entries;
    unsigned char identity[CACHE_IDENTITY_SIZE];
    uint64_t template_key;
    uint64_t last_use;
    wchar_t name[CACHE_RECORD_NAME_CAPACITY];
    uint64_t size;
};

void cache_record_start(cache_record_reader& reader);

// Reads the next part from `data` (`available` bytes); `*used` receives
// the bytes it took (0 unless a part was read).
cache_record_item cache_record_next(cache_record_reader& reader, const unsigned char* data, size_t available,
                                    size_t* used);
