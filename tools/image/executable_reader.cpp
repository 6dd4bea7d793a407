#include "tools/image/executable_reader.h"

#include "payload/build_data.h"
#include "tools/image/pe_layout.h"
#include "tools/image/resource_tree.h"

#include <cstddef>
#include <vector>

namespace {

// Little-endian reads that answer 0 past the end instead of reading there.
uint32_t le(std::string_view bytes, size_t at, int size) {
    if (at > bytes.size() || bytes.size() - at < static_cast<size_t>(size)) return 0;
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
uint16_t u16(std::string_view bytes, size_t at) { return static_cast<uint16_t>(le(bytes, at, 2)); }
uint32_t u32(std::string_view bytes, size_t at) { return le(bytes, at, 4); }

struct section {
    std::string name;
    uint32_t rva, virtual_size, raw_at, raw_size;
};

struct image_layout {
    uint16_t machine = 0;
    size_t directories_at = 0;
    uint32_t directory_count = 0;
    std::vector<section> sections;
};

image_layout read_layout(std::string_view bytes) {
    image_layout layout;
    if (bytes.size() < 64 || bytes.substr(0, 2) != "MZ") return layout;
    const size_t pe_at = u32(bytes, pe::e_lfanew);
    if (pe_at >= bytes.size() || bytes.substr(pe_at, 4) != std::string_view("PE\0\0", 4)) return layout;
    const size_t file_header = pe_at + pe::signature_size;
    const size_t optional = file_header + pe::file_header::size;
    const uint16_t magic = u16(bytes, optional + pe::optional_header::Magic);
    if (magic == pe::IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        layout.directories_at = optional + pe::optional_header::DataDirectory32;
        layout.directory_count = u32(bytes, optional + pe::optional_header::NumberOfRvaAndSizes32);
    } else if (magic == pe::IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        layout.directories_at = optional + pe::optional_header::DataDirectory64;
        layout.directory_count = u32(bytes, optional + pe::optional_header::NumberOfRvaAndSizes64);
    } else {
        return layout;
    }
    layout.machine = u16(bytes, file_header + pe::file_header::Machine);
    const size_t table = optional + u16(bytes, file_header + pe::file_header::SizeOfOptionalHeader);
    const uint16_t count = u16(bytes, file_header + pe::file_header::NumberOfSections);
    for (uint16_t i = 0; i < count; i++) {
        const size_t at = table + i * pe::section_header::size;
        if (at + pe::section_header::size > bytes.size()) break;
        std::string name(bytes.substr(at, pe::IMAGE_SIZEOF_SHORT_NAME));
        name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
        layout.sections.push_back({name, u32(bytes, at + pe::section_header::VirtualAddress),
                                   u32(bytes, at + pe::section_header::VirtualSize),
                                   u32(bytes, at + pe::section_header::PointerToRawData),
                                   u32(bytes, at + pe::section_header::SizeOfRawData)});
    }
    return layout;
}

// The file offset of RVA, or SIZE_MAX when no section's file bytes hold it.
size_t offset_of(const image_layout& layout, std::string_view bytes, uint32_t rva) {
    for (const section& s : layout.sections) {
        if (rva >= s.rva && rva - s.rva < s.raw_size) {
            const size_t at = static_cast<size_t>(s.raw_at) + (rva - s.rva);
            return at < bytes.size() ? at : SIZE_MAX;
        }
    }
    return SIZE_MAX;
}

std::u16string text_at(const image_layout& layout, std::string_view bytes, uint32_t rva) {
    std::u16string text;
    if (rva == 0) return text;
    for (size_t at = offset_of(layout, bytes, rva); at != SIZE_MAX && at + 2 <= bytes.size(); at += 2) {
        const char16_t unit = u16(bytes, at);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

void read_descriptor(const image_layout& layout, std::string_view bytes, executable_facts& facts) {
    const std::string_view marker("onefile:payload\0", BUILD_DATA_MARKER_SIZE);
    for (const section& s : layout.sections) {
        if (s.name != ".rdata" || s.raw_at >= bytes.size()) continue;
        const std::string_view rdata = bytes.substr(s.raw_at, s.raw_size);
        const size_t found = rdata.find(marker);
        if (found == std::string_view::npos || found + sizeof(build_data_descriptor) > rdata.size()) return;
        const size_t at = s.raw_at + found;
        facts.has_descriptor = true;
        facts.company = text_at(layout, bytes, u32(bytes, at + offsetof(build_data_descriptor, company_rva)));
        facts.product = text_at(layout, bytes, u32(bytes, at + offsetof(build_data_descriptor, product_rva)));
        facts.version = text_at(layout, bytes, u32(bytes, at + offsetof(build_data_descriptor, version_rva)));
        facts.target_spec = text_at(layout, bytes, u32(bytes, at + offsetof(build_data_descriptor, target_spec_rva)));
        facts.flags = u32(bytes, at + offsetof(build_data_descriptor, flags));
        facts.compression_level = u32(bytes, at + offsetof(build_data_descriptor, compression_level));
        facts.keep_versions = u32(bytes, at + offsetof(build_data_descriptor, keep_versions));
        return;
    }
}

// IMAGE_RESOURCE_DIRECTORY: named entries, then numbered ones, 8 bytes each
// (name or id, then the offset of a subdirectory, high bit set, or of a
// data entry), offsets counted from the section's start.
constexpr uint32_t subdirectory_bit = 0x80000000u;

// The offset (from the section's start) that entry ID of the directory at
// DIRECTORY points to; ANY takes the first numbered entry. 0 when none.
uint32_t resource_entry(std::string_view rsrc, uint32_t directory, uint32_t id, bool any) {
    const uint16_t named = u16(rsrc, directory + 12), numbered = u16(rsrc, directory + 14);
    for (uint32_t i = named; i < static_cast<uint32_t>(named) + numbered; i++) {
        const size_t entry = directory + 16 + 8 * static_cast<size_t>(i);
        if (any || u32(rsrc, entry) == id) return u32(rsrc, entry + 4);
    }
    return 0;
}

// The manifest's text: type RT_MANIFEST, its first name, its first language.
std::string manifest_text(const image_layout& layout, std::string_view bytes) {
    if (layout.directory_count <= pe::IMAGE_DIRECTORY_ENTRY_RESOURCE) return "";
    const size_t entry = layout.directories_at + pe::IMAGE_DIRECTORY_ENTRY_RESOURCE * pe::data_directory_size;
    const uint32_t rsrc_rva = u32(bytes, entry);
    const size_t rsrc_at = offset_of(layout, bytes, rsrc_rva);
    if (rsrc_rva == 0 || rsrc_at == SIZE_MAX) return "";
    const std::string_view rsrc = bytes.substr(rsrc_at);
    uint32_t next = resource_entry(rsrc, 0, RT_MANIFEST, false);
    for (int level = 0; level < 2; level++) {
        if ((next & subdirectory_bit) == 0) return "";
        next = resource_entry(rsrc, next & ~subdirectory_bit, 0, true);
    }
    if (next == 0 || (next & subdirectory_bit) != 0) return "";
    const size_t data_at = offset_of(layout, bytes, u32(rsrc, next));
    const uint32_t size = u32(rsrc, next + 4);
    if (data_at == SIZE_MAX || bytes.size() - data_at < size) return "";
    return std::string(bytes.substr(data_at, size));
}

std::string requested_level(const std::string& manifest) {
    const size_t element = manifest.find("<requestedExecutionLevel");
    const size_t level = manifest.find("level=\"", element);
    if (element == std::string::npos || level == std::string::npos) return "";
    const size_t end = manifest.find('"', level + 7);
    return end == std::string::npos ? "" : manifest.substr(level + 7, end - level - 7);
}

}  // namespace

const char* machine_arch(uint16_t machine) {
    if (machine == pe::IMAGE_FILE_MACHINE_I386) return "x86";
    if (machine == pe::IMAGE_FILE_MACHINE_AMD64) return "x64";
    return "";
}

uint16_t pe_machine(std::string_view bytes) { return read_layout(bytes).machine; }

executable_facts read_executable_facts(std::string_view bytes) {
    executable_facts facts;
    const image_layout layout = read_layout(bytes);
    facts.machine = layout.machine;
    if (layout.machine == 0) return facts;
    read_descriptor(layout, bytes, facts);
    facts.execution_level = requested_level(manifest_text(layout, bytes));
    return facts;
}
