// A PE image in memory: read from the launcher image file, grown by adding
// sections at its end, and finished by computing the header fields that
// depend on the sections. One place owns the layout (see pe_layout.h).
#pragma once

#include <cstddef>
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
void add_section(pe_image& image, const char* name, std::string_view data, uint32_t characteristics);

// Adds the header of a section of SIZE bytes whose data the caller writes
// at RAW_AT in the file, past the bytes the image holds.
void add_section_header(pe_image& image, const char* name, uint64_t raw_at, uint64_t size, uint32_t characteristics);

void set_data_directory(pe_image& image, unsigned index, uint32_t rva, uint32_t size);

// The checksum the loader checks for drivers and signed system files: the
// 16-bit one's-complement sum of the file's little-endian words, CheckSum
// field left out, plus the file's length. Summed as the bytes go by, so that
// a payload of any size is summed while it is written.
struct pe_sum {
    uint64_t sum = 0;     // of whole 32-bit words, folded at the end
    uint64_t length = 0;  // bytes summed so far
    uint32_t partial = 0; // the bytes of an unfinished word
};
void add_to_sum(pe_sum& sum, const void* data, size_t size);

// Sets the size of the image and the checksum, the fields that depend on
// everything else: call it last. REST is the sum of what the file holds
// after the image's own bytes.
void finish_image(pe_image& image, const pe_sum& rest = {});
