// Builds archives, zstd frames and payloads for the tests, including damaged ones.
#pragma once

#include <string>
#include <vector>

struct archive_entry {
    std::wstring name;
    std::string data;
};

// Entries as the launcher reads them, followed by the end marker unless told otherwise.
std::string make_archive(const std::vector<archive_entry>& entries, bool with_end_marker = true);

// One frame without content size or checksum; window_log sets the declared window.
std::string make_frame(const std::string& content, int window_log = 17);

// "VQJ", the frame, five zero bytes and the trailer.
std::string make_payload(const std::string& frame);

std::string make_payload_of(const std::vector<archive_entry>& entries);

// Bytes that zstd cannot shrink much, so that offsets in the decoded
// archive are easy to place.
std::string filler(size_t size, unsigned seed = 1);
