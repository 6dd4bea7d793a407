/*
 * Finds a payload inside a file's bytes and walks the entries of the archive compressed in it.
 * find_payload returns a view of the first complete frame, and walk_archive decodes that view as a
 * stream, so the unpacked archive is never held whole. Names, sizes and entry data all come
 * through read_bytes, which calls refill when the decoded window runs out. The stream only moves
 * forward: a visitor reads its entry during its own call or not at all.
 */
#include "tools/payload_reader.h"

#include "payload/entry_name_check.h"
#include "tools/failure.h"
#include "tools/platform.h"

#include <zstd.h>

#include <cstring>
#include <memory>

namespace {

const char payload_start[] = "VQJ\x28\xb5\x2f\xfd";  // magic, then the zstd frame's own magic

// Little-endian, built from the top byte down: 02 01 followed by six zeros gives 258.
uint64_t read_u64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--) value = (value << 8) | bytes[i];
    return value;
}

// The frame's end must be followed by five zeros and the trailer counting
// the bytes in front of it.
size_t complete_frame_length(std::string_view bytes, size_t at) {
    const size_t frame = ZSTD_findFrameCompressedSize(bytes.data() + at + 3, bytes.size() - at - 3);
    // 13 is the five zeros plus the eight-byte count. The subtraction cannot wrap, as the frame
    // was measured within these same bytes.
    if (ZSTD_isError(frame) || bytes.size() - at - 3 - frame < 13) return 0;
    const unsigned char* tail = reinterpret_cast<const unsigned char*>(bytes.data() + at + 3 + frame);
    for (int i = 0; i < 5; i++) {
        if (tail[i] != 0) return 0;
    }
    // The count covers the 3 magic bytes, the frame and the zeros: a frame of 100 bytes needs 108.
    // A result of 0 means no complete payload here.
    return read_u64(tail + 5) == 3 + frame + 5 ? frame : 0;
}

}  // namespace

// The view points into file_bytes, so those must outlive it. A match without a valid trailer may
// be chance bytes, so the search goes on one byte further.
payload_view find_payload(std::string_view file_bytes, const std::string& file_name) {
    for (size_t at = file_bytes.find(payload_start, 0, 7); at != std::string_view::npos;
         at = file_bytes.find(payload_start, at + 1, 7)) {
        const size_t frame_length = complete_frame_length(file_bytes, at);
        if (frame_length != 0) return {file_bytes.data() + at, frame_length, file_name};
    }
    // A file that begins with the magic is taken for a bare payload, so it is reported as damaged
    // rather than as holding none.
    if (file_bytes.compare(0, 3, "VQJ") == 0) fail(file_name + ": the payload is damaged (its frame or trailer is broken)");
    fail(file_name + " holds no onefile payload");
}

// The decoded bytes not yet handed out are window[position, fill). source is a reference, so the
// payload_view must outlive the reader.
struct archive_reader {
    const std::string& source;
    ZSTD_DCtx* decoder;
    ZSTD_inBuffer input;
    std::string window;
    size_t fill = 0;
    size_t position = 0;
    // Bytes of the current entry still unread; it keeps a visitor from running into the next
    // entry's name.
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
    // Rounded down to a multiple of 4096, so a partly consumed block is offered again next time:
    // 8390000 becomes 8388608.
    reader.forgotten = reader.input.pos - reader.input.pos % 4096;
}

void refill(archive_reader& reader) {
    reader.fill = 0;
    reader.position = 0;
    // One decoder call may consume input and yield nothing, hence the loop. frame_done is tested
    // before decoding, so the frame's last bytes are still served and only a read beyond them
    // fails.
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

// A null dst skips: the bytes are still decoded, but not copied. A request may span several
// refills.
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
        // Tested before the push, so a name of exactly ENTRY_NAME_MAX_UNITS units is accepted.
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
    // The launcher's decoder accepts windows up to 2^27; refuse what it would.
    ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, 27);
    // The input starts after the 3 magic bytes, at the zstd frame itself.
    archive_reader reader{payload.source, decoder.get(), {payload.data + 3, payload.frame_length, 0},
                          std::string(1 << 17, '\0')};
    reader.mapped = payload.mapped;
    for (;;) {
        const std::u16string name = read_name(reader);
        // An empty name is the archive's end marker.
        if (name.empty()) return;
        unsigned char size_bytes[8];
        read_bytes(reader, size_bytes, 8);
        reader.entry_left = read_u64(size_bytes);
        visit(name, reader.entry_left, reader);
        // Whatever the visitor left unread is decoded and dropped, so that the next read starts at
        // the next name. A visitor that reads nothing, as for a listing, is therefore fine.
        while (reader.entry_left > 0) {
            const size_t skip = reader.entry_left < (1u << 20) ? static_cast<size_t>(reader.entry_left) : (1u << 20);
            read_bytes(reader, nullptr, skip);
            reader.entry_left -= skip;
        }
    }
}
