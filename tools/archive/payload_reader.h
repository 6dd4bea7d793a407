// Finds a payload, alone or inside a built executable, and walks its archive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct payload_view {
    const char* data;     // at the magic
    size_t frame_length;  // the zstd frame after the magic
    std::string source;   // the file it was found in, for messages
    bool mapped = false;  // a mapped file: pages read are handed back as the walk goes
};

// Fails when FILE_BYTES holds no complete payload. With MAPPED (FILE_BYTES
// is a mapped file), the pages searched go back to the system as the search
// goes, and so do those of the walk over the archive.
payload_view find_payload(std::string_view file_bytes, const std::string& file_name, bool mapped = false);

struct archive_reader;

// Reads the next SIZE bytes of the current entry's data into DST.
void read_entry_data(archive_reader& reader, void* dst, size_t size);

// Calls VISIT for each entry in archive order. VISIT may read the entry's data
// with read_entry_data; what it leaves unread is skipped.
void walk_archive(const payload_view& payload,
                  const std::function<void(const std::u16string& name, uint64_t size, archive_reader& reader)>& visit);
