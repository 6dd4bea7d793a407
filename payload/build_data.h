// Build-time data of one launcher executable. The launcher image that `make`
// links once carries an empty descriptor in its read-only data; `onefile
// build` finds it by its marker, adds a section holding the payload and the
// texts, and writes their places into it. Nothing is read from the file on
// disk: the system maps the section with the rest of the image.
#pragma once

#include <stdint.h>

enum { BUILD_DATA_MARKER_SIZE = 16 };

// Written by onefile (tools/pe/build_data_stamp.cpp): keep the two in step.
struct build_data_descriptor {
    char marker[BUILD_DATA_MARKER_SIZE];  // "onefile:payload\0"
    uint32_t payload_rva;                 // 0 in an image nobody has packed
    uint32_t company_rva;                 // each text: UTF-16, zero-terminated
    uint32_t product_rva;
    uint32_t version_rva;
    uint64_t payload_length;
    uint32_t flags;              // BUILD_FLAG_*
    uint32_t compression_level;  // the zstd level onefile packed with; 0 when unknown (onefile info shows it)
};

// Show each failure line in a message box too when standard error goes
// nowhere (onefile build --failure-dialog).
enum { BUILD_FLAG_FAILURE_DIALOG = 1 };

extern "C" {
// The payload: "VQJ", one zstd frame, five zero bytes, the 8-byte trailer.
extern const unsigned char* payload_bytes;
extern unsigned long long payload_bytes_length;

// The texts that the version resource carries and {COMPANY}, {PRODUCT} and
// {VERSION} insert.
extern const wchar_t* build_company;
extern const wchar_t* build_product;
extern const wchar_t* build_version;

// The descriptor's flags.
extern uint32_t build_flags;
}
