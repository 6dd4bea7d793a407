// Build-time data of one launcher executable. The launcher image that `make`
// links once carries an empty descriptor in its read-only data; `onefile
// build` finds it by its marker, adds a section holding the texts and the
// payload, and writes their places into it. The system maps the section with
// the rest of the image. A payload too large for the image lies after its
// last section instead, where the system does not map it: the launcher reads
// it from its own file (payload_file.cpp).
#pragma once

#include <stdint.h>

enum { BUILD_DATA_MARKER_SIZE = 16, PAYLOAD_IDENTITY_SIZE = 32, IMAGE_DIGEST_SIZE = 32 };

// Written by onefile (tools/image/build_data_stamp.cpp): keep the two in step.
struct build_data_descriptor {
    char marker[BUILD_DATA_MARKER_SIZE];  // "onefile:payload\0"
    uint32_t payload_rva;                 // 0 in an image nobody has packed
    uint32_t company_rva;                 // each text: UTF-16, zero-terminated
    uint32_t product_rva;
    uint32_t version_rva;
    uint64_t payload_length;
    uint64_t payload_offset;              // in the file, when after the last section; else 0
    uint32_t target_spec_rva;  // the --target-dir template, UTF-16; 0: built_in_spec
    // SHA-256 of the payload's bytes: what a cached directory's record
    // must name for the directory to be used.
    unsigned char payload_identity[PAYLOAD_IDENTITY_SIZE];
    uint32_t flags;                       // BUILD_FLAG_*
    uint32_t compression_level;           // the zstd level onefile packed with; 0 when unknown (onefile info shows it)
    // SHA-256 of the file's bytes before the payload, with the checksum, the
    // certificate table's directory entry and this field taken as zeros (what
    // signing changes, and the digest itself): the proof that a file holds
    // the image the system started (paths/executable_hold.cpp).
    unsigned char image_digest[IMAGE_DIGEST_SIZE];
    uint32_t keep_versions;               // cached mode: versions of the template kept; 0: all
    uint32_t app_id_rva;                  // onefile build --app-id, UTF-16; 0: none
};

// FAILURE_DIALOG: show each failure line in a message box too when standard
// error goes nowhere (onefile build --failure-dialog). PROGRESS: show the
// extraction's progress when it takes a while (onefile build --progress).
// PROGRAM: the first packed file is a program, started as it is, not a DLL
// to load (onefile build PROGRAM.exe).
enum { BUILD_FLAG_FAILURE_DIALOG = 1, BUILD_FLAG_PROGRESS = 2, BUILD_FLAG_PROGRAM = 4 };

extern "C" {
// The payload: "VQJ", one zstd frame, five zero bytes, the 8-byte trailer.
extern const unsigned char* payload_bytes;
extern unsigned long long payload_bytes_length;
// Where the payload starts in the executable's file when it lies after the
// image's last section; 0 when it lies in the image, at payload_bytes.
extern unsigned long long payload_file_offset;

// The texts that the version resource carries and {COMPANY}, {PRODUCT} and
// {VERSION} insert.
extern const wchar_t* build_company;
extern const wchar_t* build_product;
extern const wchar_t* build_version;

// The template of the target directory (built_in_spec unless onefile was
// given another) and the payload's identity (zeros in an unpacked image).
extern const wchar_t* build_target_spec;
extern const unsigned char* build_payload_identity;
// The descriptor's flags.
extern uint32_t build_flags;
// The image digest (zeros in an unpacked image, whose payload is refused anyway).
extern const unsigned char* build_image_digest;
// onefile build --keep-versions: the cached directories of this template
// kept beside one another, the one in use counted; 0 keeps them all.
extern uint32_t build_keep_versions;
// onefile build --app-id: the AppUserModelID a packed program gets when it
// is started without a shortcut; empty when none was given.
extern const wchar_t* build_app_id;
}
