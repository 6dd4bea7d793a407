// The one forward-only reader over the payload: "VQJ", one zstd frame that
// decodes to the archive, five zero bytes and a trailer that counts the bytes
// before it (payload_check_end proves all three).
// The archive is decoded on demand through a 128 KiB window and never held whole.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zstd.h>

enum { PAYLOAD_WINDOW_SIZE = 131072, ENTRY_NAME_CAPACITY = 1024 };

// Points `input` at the payload's next bytes once the decoder has consumed
// all it held; false when the payload has no more.
typedef bool (*payload_next_input)(ZSTD_inBuffer* input);

struct payload_stream_state {
    const unsigned char* payload_data;  // moved past the magic by payload_open
    unsigned long long payload_length;  // the whole payload's, magic and trailer included
    ZSTD_DCtx* decoder;
    ZSTD_inBuffer input;  // pos: how much of the frame the decoder has consumed
    unsigned long long consumed_before;  // payload bytes in the pieces before `input`, magic included
    payload_next_input next_input;  // null for a payload in memory whole
    void (*close_input)();          // lets the pieces' source go; may be null
    // Between reads: size is the window's fill, pos the read position.
    ZSTD_outBuffer window;
    bool frame_finished;  // the decoder's latest call ended the frame
};

extern payload_stream_state payload_stream;

// Name of the current entry as stored (UTF-16), terminated; empty at the end marker.
extern wchar_t entry_name[ENTRY_NAME_CAPACITY];

// Called, when set, after each decoder call with the number of payload bytes
// consumed so far (magic included), and before each entry's name with
// `between_entries` true: no entry's file is open then. Null in the child
// and in a launcher built without --progress.
extern void (*payload_progress)(unsigned long long consumed, bool between_entries);

// Payload bytes the decoder has consumed so far, the magic included.
unsigned long long payload_consumed();

// Opens the payload built into this executable (payload_file.cpp).
void payload_open();

// Opens the payload at `data`; the tests use it with payloads of their own.
void payload_open_bytes(const unsigned char* data, unsigned long long length);

// Opens a payload of `length` bytes that arrives in pieces: `first` holds its
// first bytes (the magic among them), `next` hands out the others in order,
// and `close`, if not null, is called by payload_close.
void payload_open_pieces(const unsigned char* first, size_t first_size, unsigned long long length,
                         payload_next_input next, void (*close)());

// Copies exactly the next `count` (>= 1) decoded bytes to `destination`, or ends the process.
void payload_read(void* destination, uint32_t count);

// Hands out the next decoded bytes where the window holds them: at least one
// and at most `count` (>= 1), valid until the next read. Saves the copy that
// payload_read makes; ends the process like payload_read.
uint32_t payload_read_span(const unsigned char** data, uint32_t count);

// Reads an entry's size: 8 bytes, little-endian, always 64-bit.
unsigned long long payload_read_size();

// Reads the next entry's name into entry_name.
void payload_read_name();

// After the end marker: whether the payload ends exactly where its layout
// says, with nothing decoded after the marker, the frame's end, five zero
// bytes and the trailer as its last bytes, counting the bytes before it.
// Consumes the rest of the payload. An archive that ends early, padded to
// the payload's length, fails here.
bool payload_check_end();

void payload_close();
