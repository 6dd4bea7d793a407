/*
 * Builds a payload from the inside out: make_archive lays the entries end to end, make_frame
 * compresses those bytes with zstd, and make_payload puts the magic before the frame and the
 * trailer behind it. Each step takes plain bytes, so a test can spoil one layer and still build
 * the others around it.
 */
#include "tests/support/payload_maker.h"

#include <zstd.h>

#include <stdexcept>

static void append_u64(std::string& out, unsigned long long value) {
    // Lowest byte first: 258 becomes 02 01 and six zero bytes.
    for (int i = 0; i < 8; i++) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

static void append_name(std::string& out, const std::wstring& name) {
    for (wchar_t unit : name) {
        out.push_back(static_cast<char>(unit & 0xff));
        out.push_back(static_cast<char>((unit >> 8) & 0xff));
    }
    // A UTF-16 zero ends the name. The archive's end marker is the same two bytes, so it reads as
    // an entry with an empty name.
    out.append(2, '\0');
}

std::string make_archive(const std::vector<archive_entry>& entries, bool with_end_marker) {
    std::string archive;
    for (const archive_entry& entry : entries) {
        append_name(archive, entry.name);
        append_u64(archive, entry.data.size());
        archive += entry.data;
    }
    if (with_end_marker) archive.append(2, '\0');
    return archive;
}

std::string make_frame(const std::string& content, int window_log) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
    // Fed in two steps so that the encoder never learns the content's size:
    // it would otherwise shrink the window to fit it.
    std::string frame;
    std::string buffer(ZSTD_CStreamOutSize(), '\0');
    ZSTD_inBuffer input = {content.data(), content.size(), 0};
    // The encoder may keep part of what it took in, so an empty input does not yet mean a complete
    // frame; the next loop flushes the rest.
    while (input.pos < input.size) {
        ZSTD_outBuffer output = {&buffer[0], buffer.size(), 0};
        size_t result = ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
        if (ZSTD_isError(result)) throw std::runtime_error(ZSTD_getErrorName(result));
        frame.append(buffer.data(), output.pos);
    }
    for (;;) {
        ZSTD_outBuffer output = {&buffer[0], buffer.size(), 0};
        size_t remaining = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
        if (ZSTD_isError(remaining)) throw std::runtime_error(ZSTD_getErrorName(remaining));
        frame.append(buffer.data(), output.pos);
        // Zero means that the frame is closed and wholly flushed; until then another buffer is
        // needed.
        if (remaining == 0) break;
    }
    ZSTD_freeCCtx(context);
    return frame;
}

std::string make_payload(const std::string& frame) {
    std::string payload = "VQJ" + frame + std::string(5, '\0');
    // The size is taken before the trailer is added, so it leaves out these 8 bytes: a frame of 10
    // bytes gives 3 + 10 + 5 = 18.
    append_u64(payload, payload.size());
    return payload;
}

std::string make_payload_of(const std::vector<archive_entry>& entries) {
    return make_payload(make_frame(make_archive(entries)));
}

std::string filler(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The shifts below would keep a zero state at zero for good; adding 1 makes seed 0 start from
    // 1. The same seed gives the same bytes.
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x & 0xff);
    }
    return bytes;
}
