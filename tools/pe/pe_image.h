// A PE image in memory: read from the launcher image file, grown by adding
// sections at its end, and finished by computing the header fields that
// depend on the sections. One place owns the layout (see pe_layout.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct pe_image {
    std::string bytes;          // the whole file, as it will be written
    std::string source;         // where it was read from, for messages
    uint16_t machine = 0;       // IMAGE_FILE_MACHINE_*
    size_t file_header_at = 0;  // IMAGE_FILE_HEADER
    size_t optional_at = 0;     // the optional header
    size_t directories_at = 0;  // the data directories
    size_t sections_at = 0;     // the section table
    uint16_t section_count = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
};

// Fails, naming SOURCE, unless BYTES are a PE executable with room for
// further section headers, no resources, no signature and nothing after its
// last section.
pe_image read_pe_image(std::string bytes, const std::string& source);

// The file offset and size of the section called NAME; false if none.
bool find_section(const pe_image& image, const char* name, size_t& raw_at, size_t& raw_size, uint32_t& rva);

// The address that the next added section will get.
uint32_t next_section_rva(const pe_image& image);

// Adds a section holding DATA (padded to the file alignment) after the last
// one; its address is next_section_rva() as it was before the call.
// The section's bytes are DATA followed by TAIL: a large payload goes in
// without first being copied into a section of its own.
void add_section(pe_image& image, const char* name, std::string_view data, uint32_t characteristics,
                 std::string_view tail = {});

void set_data_directory(pe_image& image, unsigned index, uint32_t rva, uint32_t size);

// Sets the size of the image and the checksum, the fields that depend on
// everything else: call it last.
void finish_image(pe_image& image);

// The checksum the loader checks for drivers and signed system files:
// 16-bit one's-complement-style sum of the file, CheckSum field left out,
// plus the file's length.
uint32_t pe_checksum(const std::string& bytes, size_t checksum_at);
