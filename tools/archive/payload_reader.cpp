#include "tools/archive/payload_reader.h"

#include "payload/entry_name_check.h"
#include "tools/archive/payload_format.h"
#include "tools/platform/bytes.h"
#include "tools/platform/failure.h"
#include "tools/platform/platform.h"

// ZSTD_getFrameHeader, for the frame walk below.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>

#include <cstring>
#include <memory>

namespace {

// The magic, then the zstd frame's own magic.
const std::string payload_start = std::string(payload_magic, payload_magic_size) + "\x28\xb5\x2f\xfd";

uint64_t read_u64(const unsigned char* bytes) { return decode_le(bytes, 8); }

// How much of a mapped input is walked before its pages go back to the system.
constexpr size_t forget_step = size_t{64} << 20;

// The length of the zstd frame at the start of FRAME, found block header by
// block header as ZSTD_findFrameCompressedSize finds it; 0 when it is cut
// short or broken. With MAPPED, the pages walked over go back to the system
// as the walk goes: a large payload's frame is gigabytes.
size_t frame_length(std::string_view frame, bool mapped) {
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, frame.data(), frame.size()) != 0 || header.frameType != ZSTD_frame) return 0;
    size_t at = header.headerSize;
    size_t forgotten = 0;
    for (bool last = false; !last;) {
        if (frame.size() - at < 3) return 0;
        const uint64_t block = decode_le(reinterpret_cast<const unsigned char*>(frame.data() + at), 3);
        const unsigned type = (block >> 1) & 3;  // raw, RLE (one byte repeated), compressed, reserved
        if (type == 3) return 0;
        const size_t content = type == 1 ? 1 : static_cast<size_t>(block >> 3);
        last = (block & 1) != 0;
        at += 3;
        if (frame.size() - at < content) return 0;
        at += content;
        if (mapped && at - forgotten >= forget_step) {
            forget_pages(frame.data() + forgotten, at - forgotten);
            forgotten = at - at % 4096;
        }
    }
    if (header.checksumFlag) {
        if (frame.size() - at < 4) return 0;
        at += 4;
    }
    return at;
}

// The frame's end must be followed by five zeros and the trailer counting
// the bytes in front of it.
size_t complete_frame_length(std::string_view bytes, size_t at, bool mapped) {
    const size_t frame_at = at + payload_magic_size;
    const size_t frame = frame_length(bytes.substr(frame_at), mapped);
    if (frame == 0 || bytes.size() - frame_at - frame < payload_gap_size + payload_trailer_size) return 0;
    const unsigned char* tail = reinterpret_cast<const unsigned char*>(bytes.data() + frame_at + frame);
    for (size_t i = 0; i < payload_gap_size; i++) {
        if (tail[i] != 0) return 0;
    }
    return read_u64(tail + payload_gap_size) == payload_magic_size + frame + payload_gap_size ? frame : 0;
}

// Where PAYLOAD_START next occurs in BYTES from FROM on, searched a step at
// a time; with MAPPED, the pages searched go back to the system.
size_t find_start(std::string_view bytes, size_t from, bool mapped) {
    for (size_t start = from; start < bytes.size(); start += forget_step) {
        const size_t length = std::min(bytes.size() - start, forget_step + payload_start.size() - 1);
        const size_t found = bytes.substr(start, length).find(payload_start);
        if (found != std::string_view::npos) return start + found;
        if (mapped) forget_pages(bytes.data() + start, std::min(bytes.size() - start, forget_step));
    }
    return std::string_view::npos;
}

// How many places that start like a payload are walked before the search
// gives up. Each walk may cross the rest of the file, so a file made of
// nothing but such starts would otherwise cost its size squared; a built
// executable's payload is the first place, or the second after a stray copy
// of the magic.
constexpr int most_starts_walked = 16;

}  // namespace

payload_view find_payload(std::string_view file_bytes, const std::string& file_name, bool mapped) {
    int walked = 0;
    for (size_t at = find_start(file_bytes, 0, mapped); at != std::string_view::npos && walked < most_starts_walked;
         at = find_start(file_bytes, at + 1, mapped), walked++) {
        const size_t frame_length = complete_frame_length(file_bytes, at, mapped);
        if (frame_length != 0) return {file_bytes.data() + at, frame_length, file_name, mapped};
    }
    if (file_bytes.compare(0, payload_magic_size, payload_magic) == 0) fail(file_name + ": the payload is damaged (its frame or trailer is broken)");
    fail(file_name + " holds no onefile payload");
}

struct archive_reader {
    const std::string& source;
    ZSTD_DCtx* decoder;
    ZSTD_inBuffer input;
    std::string window;
    size_t fill = 0;
    size_t position = 0;
    uint64_t entry_left = 0;
    bool frame_done = false;
    bool mapped = false;
    size_t forgotten = 0;  // input bytes whose pages went back to the system
};

namespace {

[[noreturn]] void damaged(const archive_reader& reader, const std::string& why) {
    fail(reader.source + ": the payload is damaged: " + why);
}

// The input is read once, front to back: what the decoder has consumed need
// not stay in memory.
void forget_consumed_input(archive_reader& reader) {
    const size_t step = 8 << 20;
    if (!reader.mapped || reader.input.pos - reader.forgotten < step) return;
    forget_pages(static_cast<const char*>(reader.input.src) + reader.forgotten, reader.input.pos - reader.forgotten);
    reader.forgotten = reader.input.pos - reader.input.pos % 4096;
}

void refill(archive_reader& reader) {
    reader.fill = 0;
    reader.position = 0;
    while (reader.fill == 0) {
        if (reader.frame_done) damaged(reader, "the archive ends before its end marker");
        ZSTD_outBuffer out = {&reader.window[0], reader.window.size(), 0};
        const size_t result = ZSTD_decompressStream(reader.decoder, &out, &reader.input);
        if (ZSTD_isError(result)) damaged(reader, ZSTD_getErrorName(result));
        reader.fill = out.pos;
        reader.frame_done = result == 0;
        forget_consumed_input(reader);
    }
}

void read_bytes(archive_reader& reader, void* dst, size_t size) {
    char* to = static_cast<char*>(dst);
    while (size > 0) {
        if (reader.position == reader.fill) refill(reader);
        const size_t take = std::min(size, reader.fill - reader.position);
        if (to) std::memcpy(to, reader.window.data() + reader.position, take);
        if (to) to += take;
        reader.position += take;
        size -= take;
    }
}

std::u16string read_name(archive_reader& reader) {
    std::u16string name;
    for (;;) {
        unsigned char unit[2];
        read_bytes(reader, unit, 2);
        const char16_t value = static_cast<char16_t>(unit[0] | (unit[1] << 8));
        if (value == 0) return name;
        if (name.size() == ENTRY_NAME_MAX_UNITS) damaged(reader, "a name is longer than the launcher accepts");
        name.push_back(value);
    }
}

}  // namespace

void read_entry_data(archive_reader& reader, void* dst, size_t size) {
    if (size > reader.entry_left) fail("internal error: read past an entry's end");
    read_bytes(reader, dst, size);
    reader.entry_left -= size;
}

void walk_archive(const payload_view& payload,
                  const std::function<void(const std::u16string& name, uint64_t size, archive_reader& reader)>& visit) {
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> decoder(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!decoder) fail("out of memory");
    // Refuse a window the launcher's decoder would refuse.
    ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, payload_max_window_log);
    archive_reader reader{payload.source, decoder.get(), {payload.data + payload_magic_size, payload.frame_length, 0},
                          std::string(1 << 17, '\0')};
    reader.mapped = payload.mapped;
    for (;;) {
        const std::u16string name = read_name(reader);
        if (name.empty()) return;
        unsigned char size_bytes[8];
        read_bytes(reader, size_bytes, 8);
        reader.entry_left = read_u64(size_bytes);
        visit(name, reader.entry_left, reader);
        while (reader.entry_left > 0) {
            const size_t skip = reader.entry_left < (1u << 20) ? static_cast<size_t>(reader.entry_left) : (1u << 20);
            read_bytes(reader, nullptr, skip);
            reader.entry_left -= skip;
        }
    }
}
