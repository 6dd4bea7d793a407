// The payload's layout, which its writer and its reader here share with the
// launcher's reader (payload/payload_stream.h): the magic, one zstd frame,
// five zero bytes, and the 8-byte little-endian count of the bytes in front
// of that count.
#pragma once

#include <cstddef>

constexpr char payload_magic[] = "VQJ";
constexpr size_t payload_magic_size = 3;
constexpr size_t payload_gap_size = 5;      // the zero bytes after the frame
constexpr size_t payload_trailer_size = 8;  // the count

// The largest window the launcher's decoder accepts (zstd's default limit):
// the writer never asks for more, the reader refuses more.
constexpr int payload_max_window_log = 27;
