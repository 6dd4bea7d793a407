#include "tools/archive/payload_writer.h"

#include "tools/archive/payload_format.h"
#include "tools/platform/bytes.h"
#include "tools/platform/failure.h"
#include "tools/platform/platform.h"
#include "tools/cli/progress.h"

// srcSizeHint and ZSTD_getFrameProgression (for the progress line) are in the
// part of the interface that is only promised to programs linking this very
// zstd, as onefile does (statically).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

struct frame_writer {
    ZSTD_CCtx* context;
    pending_output& output;
    std::string buffer;
    uint64_t frame_size;
};

void compress(frame_writer& writer, const void* data, size_t size, ZSTD_EndDirective directive) {
    ZSTD_inBuffer input = {data, size, 0};
    for (;;) {
        ZSTD_outBuffer out = {&writer.buffer[0], writer.buffer.size(), 0};
        const size_t remaining = ZSTD_compressStream2(writer.context, &out, &input, directive);
        if (ZSTD_isError(remaining)) fail(std::string("compression failed: ") + ZSTD_getErrorName(remaining));
        write_output(writer.output, out.dst, out.pos);
        writer.frame_size += out.pos;
        progress_update(ZSTD_getFrameProgression(writer.context).consumed);
        const bool done = directive == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
        if (done) return;
    }
}

void compress_u64(frame_writer& writer, uint64_t value) {
    unsigned char bytes[8];
    encode_le(bytes, value, 8);
    compress(writer, bytes, 8, ZSTD_e_continue);
}

void compress_name(frame_writer& writer, const std::u16string& name) {
    std::string bytes;
    for (char16_t unit : name) {
        bytes.push_back(static_cast<char>(unit & 0xff));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    bytes.append(2, '\0');
    compress(writer, bytes.data(), bytes.size(), ZSTD_e_continue);
}

void compress_file(frame_writer& writer, const app_file& file) {
    // Opened as a regular file only: one swapped for a FIFO since it was
    // collected would make the read wait for a writer.
    uint64_t size = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> input(open_regular_file(file.path, size), std::fclose);
    if (!input) fail("cannot read " + file.path + ": " + system_error_text());
    std::string chunk(1 << 20, '\0');
    uint64_t left = file.size;
    while (left > 0) {
        const size_t wanted = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
        if (std::fread(&chunk[0], 1, wanted, input.get()) != wanted) fail(file.path + " changed while it was packed");
        compress(writer, chunk.data(), wanted, ZSTD_e_continue);
        left -= wanted;
    }
}

uint64_t archive_size(const std::vector<app_file>& files) {
    uint64_t size = 2;  // end marker
    for (const app_file& file : files) size += 2 * (file.name.size() + 1) + 8 + file.size;
    return size;
}

void configure(ZSTD_CCtx* context, int level, int window_log, int threads) {
    // No content size and no checksum: the launcher's frame carries neither.
    // The size stays unknown to the encoder (the data is fed in pieces), so
    // it keeps the window it is given instead of fitting one to the content.
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_dictIDFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
    // The encoder's tables sized for the archive, not for an unknown size:
    // at level 19 a small application otherwise spends most of its packing
    // time clearing tables of hundreds of megabytes.
    ZSTD_CCtx_setParameter(context, ZSTD_c_srcSizeHint, static_cast<int>(std::min<uint64_t>(uint64_t{1} << window_log, INT32_MAX)));
    // Long-distance matching finds the repeats between files far apart in a
    // large archive, and with it the encoder cuts the input into small jobs
    // that the workers share. The decoder needs nothing more for it.
    ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    // Always the multi-threaded mode, even with one worker: its output is the
    // same for any number of workers, but differs from the single-threaded mode.
    const size_t result = ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, threads);
    if (ZSTD_isError(result)) fail("this zstd library cannot compress on several threads");
}

}  // namespace

int window_log_for(uint64_t archive_size) {
    int log = 10;
    while (log < payload_max_window_log && (uint64_t(1) << log) < archive_size) log++;
    return log;
}

void write_payload(const std::vector<app_file>& files, int level, int threads, pending_output& output) {
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!context) fail("out of memory");
    const uint64_t total = archive_size(files);
    configure(context.get(), level, window_log_for(total), threads);
    progress_start("packing", total);
    write_output(output, payload_magic, payload_magic_size);
    frame_writer writer{context.get(), output, std::string(ZSTD_CStreamOutSize(), '\0'), 0};
    for (const app_file& file : files) {
        compress_name(writer, file.name);
        compress_u64(writer, file.size);
        compress_file(writer, file);
    }
    const char end_marker[2] = {0, 0};
    compress(writer, end_marker, 2, ZSTD_e_continue);
    compress(writer, nullptr, 0, ZSTD_e_end);
    progress_finish();
    const unsigned char zeros[payload_gap_size] = {0};
    write_output(output, zeros, payload_gap_size);
    unsigned char length[payload_trailer_size];
    encode_le(length, payload_magic_size + writer.frame_size + payload_gap_size, payload_trailer_size);
    write_output(output, length, payload_trailer_size);
}
