/*
 * Reads the facts back out of an executable's raw bytes, without loading it. read_layout turns the
 * headers into a machine and a list of sections; read_descriptor then searches .rdata for the
 * marker and follows the addresses stored behind it through that list to the texts. A number that
 * lies out of range reads as 0 and an address outside the sections gives an empty text, so damaged
 * input yields fewer facts, not an error. A machine of 0 means the headers were not recognised,
 * and nothing more is read.
 */
#include "tools/image/executable_reader.h"

#include "payload/build_data.h"
#include "tools/image/build_data_stamp.h"
#include "tools/image/pe_layout.h"
#include "tools/inputs/requested_level.h"

#include <cstddef>
#include <vector>

namespace {

// Little-endian reads that answer 0 past the end instead of reading there.
uint32_t le(std::string_view bytes, size_t at, int size) {
    // The position is checked first, so that the subtraction cannot wrap.
    if (at > bytes.size() || bytes.size() - at < static_cast<size_t>(size)) return 0;
    uint32_t value = 0;
    // Goes from the last byte down to the first: the bytes 34 12 become 0x1234.
    for (int i = size - 1; i >= 0; i--) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
uint16_t u16(std::string_view bytes, size_t at) { return static_cast<uint16_t>(le(bytes, at, 2)); }
uint32_t u32(std::string_view bytes, size_t at) { return le(bytes, at, 4); }

struct section {
    std::string name;
    uint32_t rva, virtual_size, raw_at, raw_size;
};

// The machine stays 0 unless the headers are recognised. The list can be shorter than the header's
// count when the file is cut off.
struct image_layout {
    uint16_t machine = 0;
    std::vector<section> sections;
};

image_layout read_layout(std::string_view bytes) {
    image_layout layout;
    // The DOS header takes 64 bytes, and the offset of the PE header is stored at its end.
    if (bytes.size() < 64 || bytes.substr(0, 2) != "MZ") return layout;
    const size_t pe_at = u32(bytes, pe::e_lfanew);
    // The bound comes first because substr throws when it starts past the end.
    if (pe_at >= bytes.size() || bytes.substr(pe_at, 4) != std::string_view("PE\0\0", 4)) return layout;
    const size_t file_header = pe_at + pe::signature_size;
    const size_t optional = file_header + pe::file_header::size;
    const uint16_t magic = u16(bytes, optional + pe::optional_header::Magic);
    // Checked before the machine is stored, so a nonzero machine implies a known optional header.
    if (magic != pe::IMAGE_NT_OPTIONAL_HDR32_MAGIC && magic != pe::IMAGE_NT_OPTIONAL_HDR64_MAGIC) return layout;
    layout.machine = u16(bytes, file_header + pe::file_header::Machine);
    // The section table follows the optional header, whose size differs between images and is
    // therefore read from the file header.
    const size_t table = optional + u16(bytes, file_header + pe::file_header::SizeOfOptionalHeader);
    const uint16_t count = u16(bytes, file_header + pe::file_header::NumberOfSections);
    for (uint16_t i = 0; i < count; i++) {
        const size_t at = table + i * pe::section_header::size;
        if (at + pe::section_header::size > bytes.size()) break;
        std::string name(bytes.substr(at, pe::IMAGE_SIZEOF_SHORT_NAME));
        // A name shorter than 8 bytes is filled up with zeros, while one of exactly 8, such as
        // ".onefile", has no terminator and is kept whole.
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
        // Measured against the size in the file, not in memory, since only stored bytes can be
        // read. A section at 0x3000 with its data at 0x1a00 puts the address 0x3010 at offset
        // 0x1a10.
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
    // The address is translated once and the units are then read in sequence, up to a zero unit or
    // the end of the bytes. SIZE_MAX is tested first because adding 2 to it would wrap.
    for (size_t at = offset_of(layout, bytes, rva); at != SIZE_MAX && at + 2 <= bytes.size(); at += 2) {
        const char16_t unit = u16(bytes, at);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

// onefile writes every text into the build data section. A descriptor of an
// image linked before the app id was added to it ends before that field,
// where other data lies: an address that leads elsewhere is no app id.
std::u16string app_id_at(const image_layout& layout, std::string_view bytes, uint32_t rva) {
    for (const section& s : layout.sections) {
        if (s.name == build_data_section_name && rva >= s.rva && rva - s.rva < s.raw_size) return text_at(layout, bytes, rva);
    }
    return u"";
}

void read_descriptor(const image_layout& layout, std::string_view bytes, executable_facts& facts) {
    const std::string_view marker("onefile:payload\0", BUILD_DATA_MARKER_SIZE);
    for (const section& s : layout.sections) {
        // A section starting past the end is skipped, as substr would throw on it; one that merely
        // runs past the end is clipped by substr below.
        if (s.name != ".rdata" || s.raw_at >= bytes.size()) continue;
        const std::string_view rdata = bytes.substr(s.raw_at, s.raw_size);
        const size_t found = rdata.find(marker);
        // The whole descriptor has to fit before has_descriptor is set, so the fixed fields below
        // are read from within the section. The first .rdata decides: without a descriptor there,
        // the search ends.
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
        facts.app_id = app_id_at(layout, bytes, u32(bytes, at + offsetof(build_data_descriptor, app_id_rva)));
        return;
    }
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
    // All other facts keep their defaults when the bytes are no PE image.
    if (layout.machine == 0) return facts;
    read_descriptor(layout, bytes, facts);
    // Does not depend on a descriptor, so a PE image that onefile did not build still gets its
    // manifest read.
    facts.execution_level = read_requested_level(bytes);
    return facts;
}
