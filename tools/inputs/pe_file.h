// A PE file that onefile packs (the application DLL, or a program), read
// with the checks the Windows loader makes before it maps one, so that a
// file it would refuse is refused at packing time. Every read is bounded by
// the file's real size; no count or offset in the file is trusted, and no
// work grows with a count the file claims beyond what its bytes can hold.
#pragma once

#include "tools/platform/failure.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct pe_file_section {
    std::string name;  // up to 8 characters
    uint32_t virtual_address, virtual_size, raw_at, raw_size;
};

struct pe_file {
    std::string_view bytes;
    std::string path;  // for messages
    std::string kind;  // "a Windows DLL", "a Windows program": for messages
    uint16_t machine = 0;  // IMAGE_FILE_MACHINE_I386 or _AMD64
    uint16_t characteristics = 0;
    uint32_t directory_count = 0;  // data directories present, at most 16
    size_t directories_at = 0;
    std::vector<pe_file_section> sections;  // in address order, apart in memory and in the file's bounds
};

// Fails with "PATH is not KIND (why)" unless BYTES hold the headers and
// section table of an x86 or x64 image whose sections' file data lie in the
// file. BYTES must outlive the result.
pe_file read_pe_file(std::string_view bytes, const std::string& path, const std::string& kind);

// What refuse_pe_file throws: a refusal like any other, which also keeps
// WHY alone for a reader that does not refuse the file but only one part.
struct pe_file_refusal : tool_failure {
    pe_file_refusal(const std::string& message, const std::string& fault) : tool_failure(message), why(fault) {}
    std::string why;
};

[[noreturn]] void refuse_pe_file(const pe_file& pe, const std::string& why);

// The data directory INDEX: {rva, size}, or {0, 0} when absent.
struct pe_directory {
    uint32_t rva = 0, size = 0;
};
pe_directory pe_data_directory(const pe_file& pe, unsigned index);

// The file bytes of LENGTH at RVA, found through the sections in
// logarithmic time; fails, naming WHAT, unless a section's file data holds
// them all.
std::string_view pe_bytes_at(const pe_file& pe, uint32_t rva, uint64_t length, const std::string& what);

// The zero-terminated text at RVA (without the zero); fails, naming WHAT,
// unless it ends inside the section's file data that holds its start.
std::string_view pe_text_at(const pe_file& pe, uint32_t rva, const std::string& what);

// The data of resource TYPE, ID (both numbers) in its first language, found
// as the loader finds it: empty when the image has no such resource; fails
// when the resource tree leads outside the sections' file data. Three
// directories are read, each once, whatever their entries claim.
std::string_view pe_resource(const pe_file& pe, uint32_t type, uint32_t id);

// The first resource of TYPE in the directory's order (named ones come
// before numbered ones), in its first language: what Explorer shows of a
// program's icon groups. False when the image has none.
bool pe_first_resource(const pe_file& pe, uint32_t type, std::string_view& data);

// Every resource of TYPE named by number, by its number, in its first
// language. Reads each entry once: the work is bounded by the tree's bytes.
std::map<uint32_t, std::string_view> pe_numbered_resources(const pe_file& pe, uint32_t type);
