// Writes the payload the launcher carries: "VQJ", one zstd frame holding the
// archive, five zero bytes and the 8-byte trailer.
#pragma once

#include "tools/inputs/app_files.h"
#include "tools/platform/file_io.h"

constexpr int default_level = 19;

// Compresses on `threads` (>= 1) worker threads; the bytes are the same for
// any number of them.
void write_payload(const std::vector<app_file>& files, int level, int threads, pending_output& output);

// The smallest power of two that holds the archive, within what the
// launcher's decoder accepts: 2^10 to 2^payload_max_window_log.
int window_log_for(uint64_t archive_size);
