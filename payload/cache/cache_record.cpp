/*
 * Turns a cached directory's record into bytes and back, without doing any file access itself. A
 * record is written as one header, then its entries, then an end mark carrying their count. The
 * reader takes one item per call from the bytes it is given: the caller moves on by *used, and
 * after RECORD_NEED_MORE offers the same bytes again with more behind them. Progress between calls
 * lives in the cache_record_reader, which cache_record_start must reset first.
 */
#include "payload/cache/cache_record.h"

#include <string.h>

static const unsigned char record_magic[8] = {'O', 'F', 'R', 'E', 'C', 'R', 'D', '2'};

static void put_le(unsigned char* out, uint64_t value, int bytes) {
    // Lowest byte first, whatever the alignment of `out`: 0x1234 in two bytes becomes 34 12.
    for (int i = 0; i < bytes; i++) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

static uint64_t get_le(const unsigned char* in, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--) value = (value << 8) | in[i];
    return value;
}

size_t cache_record_put_header(unsigned char* out, const unsigned char identity[CACHE_IDENTITY_SIZE],
                               uint64_t template_key, uint64_t last_use) {
    memcpy(out, record_magic, sizeof record_magic);
    memcpy(out + sizeof record_magic, identity, CACHE_IDENTITY_SIZE);
    put_le(out + CACHE_RECORD_TEMPLATE_KEY_AT, template_key, 8);
    put_le(out + CACHE_RECORD_LAST_USE_AT, last_use, 8);
    return CACHE_RECORD_HEADER_SIZE;
}

// `name` must not be empty, because a zero length is the end mark, and must be shorter than
// CACHE_RECORD_NAME_CAPACITY or the reader refuses it. "ab" takes 2 + 4 + 8 = 14 bytes.
size_t cache_record_put_entry(unsigned char* out, const wchar_t* name, uint64_t size) {
    size_t length = 0;
    while (name[length] != L'\0') length++;
    put_le(out, length, 2);
    for (size_t i = 0; i < length; i++) put_le(out + 2 + 2 * i, static_cast<uint16_t>(name[i]), 2);
    put_le(out + 2 + 2 * length, size, 8);
    return 2 + 2 * length + 8;
}

size_t cache_record_put_end(unsigned char* out, uint64_t count) {
    put_le(out, 0, 2);
    put_le(out + 2, count, 8);
    return 10;
}

void cache_record_start(cache_record_reader& reader) {
    reader.header_seen = false;
    reader.entries = 0;
    reader.name[0] = L'\0';
    reader.size = 0;
}

static cache_record_item read_header(cache_record_reader& reader, const unsigned char* data, size_t available,
                                     size_t* used) {
    if (available < CACHE_RECORD_HEADER_SIZE) return RECORD_NEED_MORE;
    if (memcmp(data, record_magic, sizeof record_magic) != 0) return RECORD_BAD;
    memcpy(reader.identity, data + sizeof record_magic, CACHE_IDENTITY_SIZE);
    reader.template_key = get_le(data + CACHE_RECORD_TEMPLATE_KEY_AT, 8);
    reader.last_use = get_le(data + CACHE_RECORD_LAST_USE_AT, 8);
    reader.header_seen = true;
    *used = CACHE_RECORD_HEADER_SIZE;
    return RECORD_HEADER;
}

cache_record_item cache_record_next(cache_record_reader& reader, const unsigned char* data, size_t available,
                                    size_t* used) {
    *used = 0;
    if (!reader.header_seen) return read_header(reader, data, available, used);
    if (available < 2) return RECORD_NEED_MORE;
    const size_t length = static_cast<size_t>(get_le(data, 2));
    if (length == 0) {
        if (available < 10) return RECORD_NEED_MORE;
        // The count exposes a record that lost or gained whole entries.
        if (get_le(data + 2, 8) != reader.entries) return RECORD_BAD;
        *used = 10;
        return RECORD_END;
    }
    // Checked before asking for more bytes, so a bad length fails at once; the strict bound leaves
    // room for the terminator.
    if (length >= CACHE_RECORD_NAME_CAPACITY) return RECORD_BAD;
    if (available < 2 + 2 * length + 8) return RECORD_NEED_MORE;
    for (size_t i = 0; i < length; i++) {
        const wchar_t unit = static_cast<wchar_t>(get_le(data + 2 + 2 * i, 2));
        // A zero inside would end the name early for whoever reads it as a terminated text.
        if (unit == L'\0') return RECORD_BAD;
        reader.name[i] = unit;
    }
    reader.name[length] = L'\0';
    reader.size = get_le(data + 2 + 2 * length, 8);
    reader.entries++;
    *used = 2 + 2 * length + 8;
    return RECORD_ENTRY;
}
