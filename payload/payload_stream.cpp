#include "payload/payload_stream.h"

#include "launcher/report.h"

#include <stdlib.h>
#include <string.h>

// Names are UTF-16 code units; natively (fuzzing) a wider wchar_t holds them too.
static_assert(sizeof(wchar_t) >= 2, "archive names are UTF-16 code units");

payload_stream_state payload_stream;
void (*payload_progress)(unsigned long long consumed, bool between_entries) = nullptr;
wchar_t entry_name[ENTRY_NAME_CAPACITY];

static const char decode_failure[] = "Error, couldn't decode attached data.";

void payload_open_bytes(const unsigned char* data, unsigned long long length) {
    // A payload in memory is within the address space, so its length fits a size_t.
    payload_open_pieces(data, static_cast<size_t>(length), length, nullptr, nullptr);
}

void payload_open_pieces(const unsigned char* first, size_t first_size, unsigned long long length,
                         payload_next_input next, void (*close)()) {
    payload_stream.payload_data = first;
    payload_stream.payload_length = length;
    if (first_size < 3 || first[0] != 'V' || first[1] != 'Q' || first[2] != 'J') {
        fatal_error("Error, couldn't find attached data header.");
    }
    payload_stream.payload_data += 3;
    void* window = malloc(PAYLOAD_WINDOW_SIZE);
    if (window == nullptr) fatal_error("Error, couldn't allocate memory.");
    payload_stream.decoder = ZSTD_createDCtx();
    if (payload_stream.decoder == nullptr) fatal_error("Error, couldn't allocate memory.");
    payload_stream.input = {payload_stream.payload_data, first_size - 3, 0};
    payload_stream.consumed_before = 3;
    payload_stream.next_input = next;
    payload_stream.close_input = close;
    payload_stream.window = {window, 0, 0};
    payload_stream.frame_finished = false;
}

// Whether the decoder has consumed the whole payload: its current piece,
// and there is no next one.
static bool input_exhausted() {
    ZSTD_inBuffer& input = payload_stream.input;
    if (input.pos < input.size) return false;
    const size_t finished = input.size;
    if (payload_stream.next_input == nullptr || !payload_stream.next_input(&input)) return true;
    payload_stream.consumed_before += finished;
    return false;
}

unsigned long long payload_consumed() {
    return payload_stream.consumed_before + payload_stream.input.pos;
}

// Hands out up to `count` bytes that the window already holds; returns how many.
static uint32_t take_from_window(unsigned char* destination, uint32_t count) {
    ZSTD_outBuffer& window = payload_stream.window;
    size_t unread = window.size - window.pos;
    uint32_t taken = unread < count ? static_cast<uint32_t>(unread) : count;
    memcpy(destination, static_cast<unsigned char*>(window.dst) + window.pos, taken);
    window.pos += taken;
    return taken;
}

// One decoder call into the empty window, from its first byte. Returns
// whether it filled the whole window: the decoder may then still hold
// decoded bytes even with all input consumed.
static bool refill_window() {
    ZSTD_outBuffer& window = payload_stream.window;
    window.pos = 0;
    window.size = PAYLOAD_WINDOW_SIZE;
    size_t result = ZSTD_decompressStream(payload_stream.decoder, &window, &payload_stream.input);
    if (ZSTD_isError(result)) fatal_error(decode_failure);
    payload_stream.frame_finished = result == 0;
    if (payload_progress != nullptr) payload_progress(payload_consumed(), false);
    size_t produced = window.pos;
    window.size = produced;
    window.pos = 0;
    return produced == PAYLOAD_WINDOW_SIZE;
}

// Makes the window hold unread bytes, refilling it as often as needed, or
// ends the process when the archive has no more. `window_was_filled` tells
// whether the latest decoder call of the current read filled the window.
static void fill_window_if_empty(bool& window_was_filled) {
    while (payload_stream.window.pos == payload_stream.window.size) {
        // All input consumed and the decoder holds nothing more: the archive
        // ended before the bytes asked for.
        if (!window_was_filled && input_exhausted()) fatal_error(decode_failure);
        window_was_filled = refill_window();
    }
}

void payload_read(void* destination, uint32_t count) {
    unsigned char* next = static_cast<unsigned char*>(destination);
    bool window_was_filled = false;
    for (;;) {
        uint32_t taken = take_from_window(next, count);
        next += taken;
        count -= taken;
        if (count == 0) return;
        fill_window_if_empty(window_was_filled);
    }
}

uint32_t payload_read_span(const unsigned char** data, uint32_t count) {
    bool window_was_filled = false;
    fill_window_if_empty(window_was_filled);
    ZSTD_outBuffer& window = payload_stream.window;
    const size_t unread = window.size - window.pos;
    const uint32_t taken = unread < count ? static_cast<uint32_t>(unread) : count;
    *data = static_cast<const unsigned char*>(window.dst) + window.pos;
    window.pos += taken;
    return taken;
}

unsigned long long payload_read_size() {
    unsigned char bytes[8];
    payload_read(bytes, 8);
    unsigned long long size = 0;
    for (int i = 7; i >= 0; i--) size = (size << 8) | bytes[i];
    return size;
}

void payload_read_name() {
    if (payload_progress != nullptr) payload_progress(payload_consumed(), true);
    for (size_t i = 0;; i++) {
        unsigned char unit[2];
        payload_read(unit, 2);
        const wchar_t code_unit = static_cast<wchar_t>(unit[0] | (unit[1] << 8));
        // A name must end within entry_name, terminator included.
        if (code_unit != 0 && i == ENTRY_NAME_CAPACITY - 1) limit_stop();
        entry_name[i] = code_unit;
        if (code_unit == 0) return;
    }
}

// The decoder is taken to the frame's end: false when it decodes anything
// more (the archive went on after its end marker) or the input ends first.
static bool decode_to_frame_end() {
    ZSTD_outBuffer& window = payload_stream.window;
    if (window.pos != window.size) return false;
    while (!payload_stream.frame_finished) {
        ZSTD_inBuffer& input = payload_stream.input;
        if (input.pos == input.size && input_exhausted()) return false;
        ZSTD_outBuffer rest = {window.dst, PAYLOAD_WINDOW_SIZE, 0};
        const size_t result = ZSTD_decompressStream(payload_stream.decoder, &rest, &input);
        if (ZSTD_isError(result) || rest.pos != 0) return false;
        payload_stream.frame_finished = result == 0;
    }
    return true;
}

// Copies the next `count` undecoded payload bytes; false when the payload
// has fewer.
static bool take_undecoded(unsigned char* destination, size_t count) {
    ZSTD_inBuffer& input = payload_stream.input;
    while (count > 0) {
        if (input.pos == input.size && input_exhausted()) return false;
        const size_t available = input.size - input.pos;
        const size_t taken = available < count ? available : count;
        memcpy(destination, static_cast<const unsigned char*>(input.src) + input.pos, taken);
        input.pos += taken;
        destination += taken;
        count -= taken;
    }
    return true;
}

bool payload_check_end() {
    enum { GAP_SIZE = 5, TRAILER_SIZE = 8 };
    unsigned char tail[GAP_SIZE + TRAILER_SIZE];
    if (!decode_to_frame_end() || !take_undecoded(tail, sizeof tail)) return false;
    // Nothing may follow the trailer.
    const ZSTD_inBuffer& input = payload_stream.input;
    if (input.pos != input.size || !input_exhausted()) return false;
    const unsigned long long length = payload_stream.payload_length;
    if (payload_consumed() != length) return false;
    for (int i = 0; i < GAP_SIZE; i++) {
        if (tail[i] != 0) return false;
    }
    unsigned long long before_trailer = 0;
    for (int i = TRAILER_SIZE - 1; i >= 0; i--) before_trailer = (before_trailer << 8) | tail[GAP_SIZE + i];
    return before_trailer == length - TRAILER_SIZE;
}

void payload_close() {
    ZSTD_freeDCtx(payload_stream.decoder);
    free(payload_stream.window.dst);
    if (payload_stream.close_input != nullptr) payload_stream.close_input();
}
