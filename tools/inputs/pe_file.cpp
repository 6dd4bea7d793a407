/*
 * Reads a PE image from a borrowed view of its bytes and looks up addresses and resources in it.
 * read_pe_file comes first: it checks the headers and records the machine, the data directories
 * and the sections, and the lookups rely on those checks. An address is resolved through
 * section_holding, and the resource functions walk type, name and language directories on top of
 * that. A broken file ends in refuse_pe_file, which throws. The views handed out point into the
 * caller's bytes, which must outlive them.
 */
#include "tools/inputs/pe_file.h"

#include "tools/image/pe_layout.h"
#include "tools/platform/failure.h"

#include <algorithm>
#include <cstdio>

namespace {

// Reads SIZE bytes, at most 4, lowest first. The bounds are the caller's duty, met by taking a
// checked view beforehand.
uint32_t le(std::string_view bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The header bytes [AT, AT + LENGTH), or a failure saying the file ends first.
std::string_view header_bytes(const pe_file& pe, uint64_t at, uint64_t length, const char* what) {
    // LENGTH is compared with what is left after AT instead of adding the two, so large values
    // cannot wrap. The first test keeps the subtraction from going below zero.
    if (at > pe.bytes.size() || length > pe.bytes.size() - at) refuse_pe_file(pe, std::string(what) + " is cut short");
    return pe.bytes.substr(static_cast<size_t>(at), static_cast<size_t>(length));
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// A power of two has a single bit set, which value - 1 clears: 0x1000 & 0xfff is 0, but 0x1800 &
// 0x17ff leaves 0x1000. Zero would pass that test, so it is excluded separately.
bool power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Needs pe.machine set, as the 32-bit and 64-bit headers place the directories at different
// offsets. The magic must then confirm the layout the machine type implies.
void read_optional_header(pe_file& pe, size_t optional_at, uint16_t optional_size) {
    const bool x86 = pe.machine == pe::IMAGE_FILE_MACHINE_I386;
    const size_t fixed = x86 ? pe::optional_header::DataDirectory32 : pe::optional_header::DataDirectory64;
    if (optional_size < fixed) refuse_pe_file(pe, "its optional header is " + std::to_string(optional_size) + " bytes, too short");
    const std::string_view optional = header_bytes(pe, optional_at, optional_size, "its optional header");
    const uint16_t magic = static_cast<uint16_t>(le(optional, pe::optional_header::Magic, 2));
    const uint16_t wanted = x86 ? pe::IMAGE_NT_OPTIONAL_HDR32_MAGIC : pe::IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    if (magic != wanted) {
        refuse_pe_file(pe, "its optional header's magic is " + hex(magic) + ", not the " + hex(wanted) + " of " +
                               (x86 ? "an x86" : "an x64") + " image");
    }
    const uint32_t section_alignment = le(optional, pe::optional_header::SectionAlignment, 4);
    const uint32_t file_alignment = le(optional, pe::optional_header::FileAlignment, 4);
    if (!power_of_two(section_alignment) || !power_of_two(file_alignment) || file_alignment > section_alignment) {
        refuse_pe_file(pe, "its section alignment " + hex(section_alignment) + " and file alignment " +
                               hex(file_alignment) + " are not powers of two, the first at least the second");
    }
    // The loader reads at most 16 directories, and only those the optional
    // header's size holds.
    const uint32_t claimed = le(optional, x86 ? pe::optional_header::NumberOfRvaAndSizes32
                                              : pe::optional_header::NumberOfRvaAndSizes64, 4);
    pe.directory_count = std::min<uint32_t>(claimed, 16);
    // Together with header_bytes above, this places the counted directories inside the file, so
    // pe_data_directory can read them unchecked. An x86 header with 16 directories needs 96 + 16 *
    // 8 = 224 bytes.
    if (fixed + pe::data_directory_size * uint64_t{pe.directory_count} > optional_size) {
        refuse_pe_file(pe, "its optional header is too short for its " + std::to_string(pe.directory_count) +
                               " data directories");
    }
    pe.directories_at = optional_at + fixed;
}

// The bytes the section spans in memory, as the loader takes them (the raw
// size when no virtual size is given).
uint32_t memory_extent(const pe_file_section& section) {
    return section.virtual_size != 0 ? section.virtual_size : section.raw_size;
}

// Fills pe.sections and keeps two rules the lookups need: file data lies inside the file, and
// sections ascend in memory without overlap. Gaps between them are allowed.
void read_sections(pe_file& pe, size_t table_at, uint16_t count) {
    const std::string_view table =
        header_bytes(pe, table_at, uint64_t{pe::section_header::size} * count, "its section table");
    for (uint16_t i = 0; i < count; i++) {
        const std::string_view header = table.substr(size_t{pe::section_header::size} * i, pe::section_header::size);
        pe_file_section section;
        section.name = std::string(header.substr(0, pe::IMAGE_SIZEOF_SHORT_NAME));
        // A name of the full 8 characters has no zero; find then gives npos, and the minimum keeps
        // all 8.
        section.name.resize(std::min(section.name.find('\0'), section.name.size()));
        section.virtual_size = le(header, pe::section_header::VirtualSize, 4);
        section.virtual_address = le(header, pe::section_header::VirtualAddress, 4);
        section.raw_size = le(header, pe::section_header::SizeOfRawData, 4);
        section.raw_at = le(header, pe::section_header::PointerToRawData, 4);
        const std::string which = "section " + std::to_string(i + 1) + " ('" + section.name + "')";
        // A section without file data, such as one for uninitialised variables, is not held to its
        // file offset, since no bytes are read through it.
        if (section.raw_size != 0 && (section.raw_at > pe.bytes.size() || section.raw_size > pe.bytes.size() - section.raw_at)) {
            refuse_pe_file(pe, which + " has its file data past the end of the file");
        }
        const uint64_t extent = memory_extent(section);
        if (!pe.sections.empty()) {
            const pe_file_section& before = pe.sections.back();
            // The sum is 64-bit so that it cannot wrap. After a section at 0x1000 with an extent
            // of 0x1800, the next may start at 0x2800 or later; one at 0x2000 is refused.
            if (section.virtual_address < uint64_t{before.virtual_address} + memory_extent(before)) {
                refuse_pe_file(pe, which + " overlaps the one before it in memory, or comes before it");
            }
        }
        if (section.virtual_address + extent > UINT32_MAX) refuse_pe_file(pe, which + " ends past 4 GiB");
        pe.sections.push_back(section);
    }
}

// How many of the section's file bytes the loader maps: a virtual size
// below the raw size cuts them short (0 means none was given).
uint32_t mapped_file_bytes(const pe_file_section& section) {
    // Raw 0x200 with virtual 0x150 gives 0x150. Raw 0x200 with virtual 0x1000 gives 0x200, as the
    // rest is zero-filled memory with no bytes in the file.
    return section.virtual_size == 0 ? section.raw_size : std::min(section.raw_size, section.virtual_size);
}

// The section whose file data holds RVA, or null: sections are in address
// order (read_sections made sure), so a binary search finds it.
const pe_file_section* section_holding(const pe_file& pe, uint32_t rva) {
    // Finds the first section that starts after RVA, so the one before it is the only candidate.
    // With sections at 0x1000 and 0x3000, an RVA of 0x2fff is tried against the first.
    const auto after = std::upper_bound(pe.sections.begin(), pe.sections.end(), rva,
                                        [](uint32_t value, const pe_file_section& s) { return value < s.virtual_address; });
    // An RVA below the first section, in the headers for example, belongs to no section.
    if (after == pe.sections.begin()) return nullptr;
    const pe_file_section& section = *(after - 1);
    return rva - section.virtual_address < mapped_file_bytes(section) ? &section : nullptr;
}

// The bytes at OFFSET in the resource tree at TREE_RVA (offsets in the tree
// count from its start, and a hostile one may point past 4 GiB).
std::string_view resource_bytes(const pe_file& pe, uint32_t tree_rva, uint32_t offset, uint64_t length) {
    const uint64_t rva = uint64_t{tree_rva} + offset;
    if (rva > UINT32_MAX) refuse_pe_file(pe, "its resource tree leads past 4 GiB");
    return pe_bytes_at(pe, static_cast<uint32_t>(rva), length, "its resource tree");
}

// The entries of the directory at OFFSET: named ones first, then numbered
// ones, as the directory lists them.
struct resource_entries {
    std::string_view bytes;
    uint32_t named = 0, count = 0;
    uint32_t id(uint32_t i) const { return le(bytes, pe::resource_entry_size * i, 4); }
    uint32_t leads_to(uint32_t i) const { return le(bytes, pe::resource_entry_size * i + 4, 4); }
};

resource_entries directory_entries(const pe_file& pe, uint32_t tree_rva, uint32_t offset) {
    // Two reads are needed, because the fixed part states how many entries follow it. OFFSET comes
    // with the directory bit removed, so adding the header size to it cannot overflow 32 bits.
    const std::string_view directory = resource_bytes(pe, tree_rva, offset, pe::resource_directory::size);
    resource_entries entries;
    entries.named = le(directory, pe::resource_directory::NumberOfNamedEntries, 2);
    entries.count = entries.named + le(directory, pe::resource_directory::NumberOfIdEntries, 2);
    entries.bytes = resource_bytes(pe, tree_rva, offset + pe::resource_directory::size,
                                   uint64_t{pe::resource_entry_size} * entries.count);
    return entries;
}

// Where the numbered entry ID of the directory at OFFSET leads; 0 when there is none.
uint32_t numbered_entry(const pe_file& pe, uint32_t tree_rva, uint32_t offset, uint32_t id) {
    const resource_entries entries = directory_entries(pe, tree_rva, offset);
    // Starts after the named entries, whose first value is a name's place and could be mistaken
    // for a number. The scan assumes no sorting, and the first match wins.
    for (uint32_t i = entries.named; i < entries.count; i++) {
        if (entries.id(i) == id) return entries.leads_to(i);
    }
    return 0;
}

constexpr uint32_t is_directory = pe::IMAGE_RESOURCE_DATA_IS_DIRECTORY;

// The type directory of TYPE, or 0 when the image has no such resource.
uint32_t type_directory(const pe_file& pe, uint32_t tree_rva, uint32_t type) {
    // A tree RVA of 0 means the image has no resource directory, and then nothing is read.
    const uint32_t names = tree_rva == 0 ? 0 : numbered_entry(pe, tree_rva, 0, type);
    if (names != 0 && !(names & is_directory)) refuse_pe_file(pe, "its resource type directory leads to data");
    // The bit is removed so that callers get a plain offset. An entry that leads back to the root,
    // offset 0, thus counts as no such resource.
    return names & ~is_directory;
}

// The data that a name directory's entry leads to, in its first language.
// An entry that leads to offset 0 leads nowhere, as the tree's root is no data.
std::string_view first_language_data(const pe_file& pe, uint32_t tree_rva, uint32_t languages) {
    // Also the answer of numbered_entry for a missing ID, so pe_resource can pass that result
    // straight in.
    if (languages == 0) return {};
    if (!(languages & is_directory)) refuse_pe_file(pe, "its resource name directory leads to data");
    const resource_entries entries = directory_entries(pe, tree_rva, languages & ~is_directory);
    // A language directory without entries is treated like an entry that leads nowhere.
    const uint32_t data = entries.count == 0 ? 0 : entries.leads_to(0);
    if (data == 0) return {};
    if (data & is_directory) refuse_pe_file(pe, "its resource language directory leads to another directory");
    const std::string_view entry = resource_bytes(pe, tree_rva, data, pe::resource_data_entry::size);
    // Unlike the offsets within the tree, OffsetToData is an RVA of the image, so it goes to
    // pe_bytes_at directly and not through resource_bytes.
    return pe_bytes_at(pe, le(entry, pe::resource_data_entry::OffsetToData, 4),
                       le(entry, pe::resource_data_entry::Size, 4), "its resource data");
}

}  // namespace

// Never returns, and callers count on that: pe_bytes_at uses its section pointer right after a
// refusal would have thrown. The exception carries both the full sentence and the bare reason.
void refuse_pe_file(const pe_file& pe, const std::string& why) {
    throw pe_file_refusal(pe.path + " is not " + pe.kind + " (" + why + ")", why);
}

pe_file read_pe_file(std::string_view bytes, const std::string& path, const std::string& kind) {
    pe_file pe;
    // Bytes, path and kind are set before the first check, because header_bytes measures against
    // the bytes and refuse_pe_file puts the other two in its message.
    pe.bytes = bytes;
    pe.path = path;
    pe.kind = kind;
    if (bytes.size() < 64 || bytes.substr(0, 2) != "MZ") refuse_pe_file(pe, "no MZ header");
    const uint32_t pe_at = le(bytes, pe::e_lfanew, 4);
    const std::string_view signature = header_bytes(pe, pe_at, pe::signature_size + pe::file_header::size, "its PE header");
    if (signature.substr(0, 4) != std::string_view("PE\0\0", 4)) refuse_pe_file(pe, "no PE header");
    const std::string_view file_header = signature.substr(pe::signature_size);
    pe.machine = static_cast<uint16_t>(le(file_header, pe::file_header::Machine, 2));
    if (pe.machine != pe::IMAGE_FILE_MACHINE_I386 && pe.machine != pe::IMAGE_FILE_MACHINE_AMD64) {
        refuse_pe_file(pe, "unknown machine type " + hex(pe.machine));
    }
    pe.characteristics = static_cast<uint16_t>(le(file_header, pe::file_header::Characteristics, 2));
    const uint16_t optional_size = static_cast<uint16_t>(le(file_header, pe::file_header::SizeOfOptionalHeader, 2));
    const size_t optional_at = size_t{pe_at} + pe::signature_size + pe::file_header::size;
    read_optional_header(pe, optional_at, optional_size);
    // The section table starts where the optional header's stated size ends, not after the last
    // directory read. This comes after read_optional_header, which has found those bytes in the
    // file.
    read_sections(pe, optional_at + optional_size, static_cast<uint16_t>(le(file_header, pe::file_header::NumberOfSections, 2)));
    return pe;
}

pe_directory pe_data_directory(const pe_file& pe, unsigned index) {
    pe_directory directory;
    // A directory the header does not have is returned as constructed, without reading the file;
    // callers test the rva for 0.
    if (index >= pe.directory_count) return directory;
    const size_t at = pe.directories_at + pe::data_directory_size * index;
    directory.rva = le(pe.bytes, at, 4);
    directory.size = le(pe.bytes, at + 4, 4);
    return directory;
}

// With a section at 0x3000 that maps 0x200 bytes from file offset 0x400, RVA 0x3010 is offset
// 0x10: up to 0x1f0 bytes can be taken, from 0x410 on. A range that runs on into the next section
// is refused, even when the two are adjacent.
std::string_view pe_bytes_at(const pe_file& pe, uint32_t rva, uint64_t length, const std::string& what) {
    const pe_file_section* section = section_holding(pe, rva);
    const uint64_t offset = section ? rva - section->virtual_address : 0;
    if (!section || length > mapped_file_bytes(*section) - offset) {
        refuse_pe_file(pe, what + " lies outside its sections' file data");
    }
    return pe.bytes.substr(section->raw_at + static_cast<size_t>(offset), static_cast<size_t>(length));
}

// For texts whose length is not known beforehand: the search for the zero is confined to the
// section's mapped file bytes, and the zero is left out of the result.
std::string_view pe_text_at(const pe_file& pe, uint32_t rva, const std::string& what) {
    const pe_file_section* section = section_holding(pe, rva);
    if (!section) refuse_pe_file(pe, what + " lies outside its sections' file data");
    const uint32_t offset = rva - section->virtual_address;
    const uint32_t room = mapped_file_bytes(*section) - offset;
    const std::string_view rest = pe.bytes.substr(section->raw_at + size_t{offset}, room);
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos) refuse_pe_file(pe, what + " runs past its section's file data");
    return rest.substr(0, end);
}

// An absent type, an absent ID and empty data all give an empty view, so the caller cannot tell
// them apart.
std::string_view pe_resource(const pe_file& pe, uint32_t type, uint32_t id) {
    const uint32_t tree_rva = pe_data_directory(pe, pe::IMAGE_DIRECTORY_ENTRY_RESOURCE).rva;
    const uint32_t names = type_directory(pe, tree_rva, type);
    if (names == 0) return {};
    return first_language_data(pe, tree_rva, numbered_entry(pe, tree_rva, names, id));
}

// Takes the type's first entry, named or numbered. True says that an entry exists; DATA may still
// be empty when it leads nowhere. On false DATA is left as it was.
bool pe_first_resource(const pe_file& pe, uint32_t type, std::string_view& data) {
    const uint32_t tree_rva = pe_data_directory(pe, pe::IMAGE_DIRECTORY_ENTRY_RESOURCE).rva;
    const uint32_t names = type_directory(pe, tree_rva, type);
    if (names == 0) return false;
    const resource_entries entries = directory_entries(pe, tree_rva, names);
    if (entries.count == 0) return false;
    data = first_language_data(pe, tree_rva, entries.leads_to(0));
    return true;
}

std::map<uint32_t, std::string_view> pe_numbered_resources(const pe_file& pe, uint32_t type) {
    std::map<uint32_t, std::string_view> found;
    const uint32_t tree_rva = pe_data_directory(pe, pe::IMAGE_DIRECTORY_ENTRY_RESOURCE).rva;
    const uint32_t names = type_directory(pe, tree_rva, type);
    if (names == 0) return found;
    const resource_entries entries = directory_entries(pe, tree_rva, names);
    for (uint32_t i = entries.named; i < entries.count; i++) {
        // The map keeps the first of two entries with the same number, which is also the one
        // pe_resource finds. Named entries are left out, as they have no number to be listed
        // under.
        found.emplace(entries.id(i), first_language_data(pe, tree_rva, entries.leads_to(i)));
    }
    return found;
}
