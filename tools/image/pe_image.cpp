/*
 * Parses a launcher image's headers into offsets, appends sections behind its last one and patches
 * the header fields that change with them. read_pe_image must come first: it refuses any image
 * whose layout the later steps could not extend. The add functions then keep the section count and
 * the headers in step, and finish_image sums the result once nothing else will change. The struct
 * holds offsets into its bytes rather than pointers, so they stay good when the string grows and
 * moves.
 */
#include "tools/image/pe_image.h"

#include "tools/platform/failure.h"
#include "tools/platform/bytes.h"
#include "tools/image/pe_layout.h"

#include <algorithm>
#include <cstring>

namespace {

// Never returns, so the code after each check may rely on what was checked.
[[noreturn]] void unusable(const pe_image& image, const std::string& why) {
    fail(image.source + " is not a usable launcher image (" + why + "); rebuild it with make");
}

// INDEX may equal section_count: that is the free slot where add_section_header writes the next
// header.
size_t section_header_at(const pe_image& image, unsigned index) {
    return image.sections_at + size_t{pe::section_header::size} * index;
}

// FIELD is an offset within the header and must name a 32-bit field.
uint32_t section_field(const pe_image& image, unsigned index, size_t field) {
    return get_u32(image.bytes, section_header_at(image, index) + field);
}

uint32_t optional_field(const pe_image& image, size_t field) { return get_u32(image.bytes, image.optional_at + field); }

// Each check guards the reads after it, so their order matters. Besides filling in the offsets, it
// settles what later code takes for granted: at least one section, power-of-two alignments and
// directory entries up to the signature's.
void read_headers(pe_image& image) {
    const std::string& bytes = image.bytes;
    // 0x40 bytes are just enough to read e_lfanew, four bytes at 0x3c.
    if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) unusable(image, "no MZ header");
    // The size test before the subtraction keeps bytes.size() - 0x200 from wrapping round for a
    // short file. Once it passes, 512 bytes from pe_at on are in the file, more than the
    // signature, the file header and the fixed part of either optional header take.
    const uint32_t pe_at = get_u32(bytes, pe::e_lfanew);
    // The headers of a real image fill at least one 512-byte file block.
    if (bytes.size() < 0x200 || pe_at > bytes.size() - 0x200 || bytes.compare(pe_at, 4, std::string("PE\0\0", 4)) != 0) {
        unusable(image, "no PE header");
    }
    image.file_header_at = pe_at + pe::signature_size;
    image.optional_at = image.file_header_at + pe::file_header::size;
    image.machine = get_u16(bytes, image.file_header_at + pe::file_header::Machine);
    const uint16_t magic = get_u16(bytes, image.optional_at + pe::optional_header::Magic);
    // Machine and magic must agree, since the magic decides where the directories start: 96 bytes
    // into the optional header for PE32, 112 for PE32+.
    const bool pe32 = image.machine == pe::IMAGE_FILE_MACHINE_I386 && magic == pe::IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    const bool pe64 = image.machine == pe::IMAGE_FILE_MACHINE_AMD64 && magic == pe::IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    if (!pe32 && !pe64) unusable(image, "neither an x86 nor an x64 image");
    const uint16_t characteristics = get_u16(bytes, image.file_header_at + pe::file_header::Characteristics);
    if (!(characteristics & pe::IMAGE_FILE_EXECUTABLE_IMAGE) || (characteristics & pe::IMAGE_FILE_DLL)) {
        unusable(image, "not a program");
    }
    const uint32_t directory_count =
        optional_field(image, pe32 ? pe::optional_header::NumberOfRvaAndSizes32 : pe::optional_header::NumberOfRvaAndSizes64);
    // The signature's entry has index 4, so at least five entries are needed before check_room may
    // read it and the resource entry.
    if (directory_count <= pe::IMAGE_DIRECTORY_ENTRY_SECURITY) unusable(image, "too few data directories");
    image.directories_at = image.optional_at + (pe32 ? pe::optional_header::DataDirectory32 : pe::optional_header::DataDirectory64);
    // The section table is found through the size the file header states, not through the
    // directory count; the check at the end makes sure the directories stop before it.
    image.sections_at = image.optional_at + get_u16(bytes, image.file_header_at + pe::file_header::SizeOfOptionalHeader);
    image.section_count = get_u16(bytes, image.file_header_at + pe::file_header::NumberOfSections);
    image.section_alignment = optional_field(image, pe::optional_header::SectionAlignment);
    image.file_alignment = optional_field(image, pe::optional_header::FileAlignment);
    // A power of two shares no bit with the number below it: 0x200 & 0x1ff is 0, while 0x300 &
    // 0x2ff is 0x200 and is refused.
    const bool power_of_two = image.file_alignment >= 0x200 && (image.file_alignment & (image.file_alignment - 1)) == 0 &&
                              image.section_alignment >= image.file_alignment &&
                              (image.section_alignment & (image.section_alignment - 1)) == 0;
    if (!power_of_two || image.section_count == 0) unusable(image, "odd alignment or no sections");
    const uint32_t size_of_headers = optional_field(image, pe::optional_header::SizeOfHeaders);
    // For example, 16 directories in an x64 image end at 112 + 8 * 16 = 240, so an optional header
    // of 240 bytes just passes.
    if (image.directories_at + pe::data_directory_size * directory_count > image.sections_at ||
        size_of_headers > bytes.size()) {
        unusable(image, "headers that do not fit together");
    }
}

// The new sections go after the last one, in the file and in memory; what
// lies behind them must be nothing at all, so that no byte is lost or moved.
void check_room(const pe_image& image) {
    const uint32_t size_of_headers = optional_field(image, pe::optional_header::SizeOfHeaders);
    // Two more headers (payload and resources) must fit in the headers' space.
    const uint64_t table_end = section_header_at(image, image.section_count + 2);
    // This comes before the loop because it also proves that the section table lies in the file:
    // read_headers has checked that size_of_headers does not pass its end.
    if (table_end > size_of_headers) unusable(image, "no room for two more section headers");
    uint64_t first_raw = image.bytes.size();
    uint64_t raw_end = size_of_headers;
    for (unsigned i = 0; i < image.section_count; i++) {
        const uint32_t raw_size = section_field(image, i, pe::section_header::SizeOfRawData);
        const uint32_t raw_at = section_field(image, i, pe::section_header::PointerToRawData);
        // A section without file data, such as .bss, may have a data pointer of 0, which would
        // pull first_raw down to 0 and refuse a good image.
        if (raw_size == 0) continue;
        first_raw = std::min<uint64_t>(first_raw, raw_at);
        raw_end = std::max<uint64_t>(raw_end, uint64_t{raw_at} + raw_size);
    }
    // Section data may start before the stated end of the headers, so the two new headers must end
    // before the first data as well.
    if (table_end > first_raw) unusable(image, "no room for two more section headers");
    // Being unequal covers both cases: bytes left over behind the last section, and a section that
    // claims more than the file holds. add_section relies on this when it takes the file's size as
    // the place for new data.
    if (raw_end != image.bytes.size()) unusable(image, "data after its last section");
    if (get_u32(image.bytes, image.file_header_at + pe::file_header::PointerToSymbolTable) != 0) {
        unusable(image, "it still has its symbol table");
    }
    for (unsigned entry : {pe::IMAGE_DIRECTORY_ENTRY_RESOURCE, pe::IMAGE_DIRECTORY_ENTRY_SECURITY}) {
        // The 4 skips the entry's address to reach its size; a size of 0 counts as absent.
        if (get_u32(image.bytes, image.directories_at + pe::data_directory_size * entry + 4) != 0) {
            unusable(image, "it already has resources or a signature");
        }
    }
}

}  // namespace

// check_room works from the offsets that read_headers fills in, so the order is fixed.
pe_image read_pe_image(std::string bytes, const std::string& source) {
    pe_image image;
    image.bytes = std::move(bytes);
    image.source = source;
    read_headers(image);
    check_room(image);
    return image;
}

// Returns the first match and leaves the three results untouched when there is none. The
// comparison stops after 8 characters because a name that fills its field has no terminating zero.
bool find_section(const pe_image& image, const char* name, size_t& raw_at, size_t& raw_size, uint32_t& rva) {
    for (unsigned i = 0; i < image.section_count; i++) {
        const size_t header = section_header_at(image, i);
        if (std::strncmp(image.bytes.data() + header, name, pe::IMAGE_SIZEOF_SHORT_NAME) != 0) continue;
        raw_at = section_field(image, i, pe::section_header::PointerToRawData);
        // The raw size is padded to the file alignment and the virtual size is not: with 0x200 and
        // 0x123 the result is 0x123, without the padding. A virtual size beyond the raw one is cut
        // to what the file holds.
        raw_size = std::min(section_field(image, i, pe::section_header::SizeOfRawData),
                            section_field(image, i, pe::section_header::VirtualSize));
        rva = section_field(image, i, pe::section_header::VirtualAddress);
        return true;
    }
    return false;
}

uint32_t next_section_rva(const pe_image& image) {
    // read_headers refuses an image without sections, so this cannot wrap. The last header in the
    // table is taken as the highest in memory.
    const unsigned last = image.section_count - 1u;
    // Example: a last section at 0x5000 with virtual size 0x1234 and raw size 0x1400 ends at
    // 0x6400, which an alignment of 0x1000 rounds up to 0x7000.
    const uint64_t end = uint64_t{section_field(image, last, pe::section_header::VirtualAddress)} +
                         std::max(section_field(image, last, pe::section_header::VirtualSize),
                                  section_field(image, last, pe::section_header::SizeOfRawData));
    return static_cast<uint32_t>(align_up(end, image.section_alignment));
}

// Writes the header only and leaves the file's length alone. check_room reserves space for two
// headers, so an image takes at most two calls, those made through add_section included.
void add_section_header(pe_image& image, const char* name, uint64_t raw_at, uint64_t size, uint32_t characteristics) {
    // Must be read before section_count goes up, or the new header would count as the last
    // section.
    const uint64_t rva = next_section_rva(image);
    // The file size is rounded up while VirtualSize keeps the exact one: 0x1234 bytes take 0x1400
    // in the file at an alignment of 0x200.
    const uint64_t raw_size = align_up(size, image.file_alignment);
    // The loader and every address in the image are 32-bit.
    if (rva + align_up(size, image.section_alignment) > UINT32_MAX || raw_at + raw_size > UINT32_MAX) {
        fail("the executable would pass the 4 GiB that a Windows image can span; pack fewer or smaller files");
    }
    const size_t header = section_header_at(image, image.section_count);
    // Clears what the slot held, so that the fields not set below are 0 and a short name is padded
    // with zeros.
    std::memset(&image.bytes[header], 0, pe::section_header::size);
    // Copied without its terminator; NAME may have at most 8 characters, as VirtualSize follows
    // directly.
    std::memcpy(&image.bytes[header + pe::section_header::Name], name, std::strlen(name));
    put_u32(image.bytes, header + pe::section_header::VirtualSize, static_cast<uint32_t>(size));
    put_u32(image.bytes, header + pe::section_header::VirtualAddress, static_cast<uint32_t>(rva));
    put_u32(image.bytes, header + pe::section_header::SizeOfRawData, static_cast<uint32_t>(raw_size));
    put_u32(image.bytes, header + pe::section_header::PointerToRawData, static_cast<uint32_t>(raw_at));
    put_u32(image.bytes, header + pe::section_header::Characteristics, characteristics);
    // The count is kept twice: next_section_rva reads the struct, the loader reads the header.
    image.section_count++;
    put_u16(image.bytes, image.file_header_at + pe::file_header::NumberOfSections, image.section_count);
    if (characteristics & pe::IMAGE_SCN_CNT_INITIALIZED_DATA) {
        const size_t total_at = image.optional_at + pe::optional_header::SizeOfInitializedData;
        put_u32(image.bytes, total_at, static_cast<uint32_t>(get_u32(image.bytes, total_at) + raw_size));
    }
}

// The header goes first, while bytes.size() is still the offset where DATA will start. The padding
// afterwards makes the next section start on a file block.
void add_section(pe_image& image, const char* name, std::string_view data, uint32_t characteristics) {
    add_section_header(image, name, image.bytes.size(), data.size(), characteristics);
    image.bytes += data;
    pad_to(image.bytes, image.file_alignment);
}

// INDEX must be below the image's directory count; read_headers vouches for 0 to 4 only.
void set_data_directory(pe_image& image, unsigned index, uint32_t rva, uint32_t size) {
    put_u32(image.bytes, image.directories_at + pe::data_directory_size * index, rva);
    put_u32(image.bytes, image.directories_at + pe::data_directory_size * index + 4, size);
}

// SUM carries an unfinished word from call to call, so the result does not depend on how the data
// is cut up. Bytes 01 02 03 leave partial at 0x030201; a next call starting with 04 completes
// 0x04030201 and adds it.
void add_to_sum(pe_sum& sum, const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const unsigned char* end = bytes + size;
    // Whole words from here on; since 2^16 leaves 1 modulo 0xffff, summing
    // 32-bit words gives what summing their 16-bit halves would.
    while (bytes != end && sum.length % 4 != 0) {
        sum.partial |= uint32_t{*bytes++} << (8 * (sum.length++ % 4));
        if (sum.length % 4 == 0) {
            sum.sum += sum.partial;
            sum.partial = 0;
        }
    }
    while (end - bytes >= 4) {
        // Folded after each block (2^32 too leaves 1), so that no file is
        // large enough to overflow the sum.
        const size_t words = std::min<size_t>((end - bytes) / 4, size_t{1} << 20);
        // A block adds less than 2^20 * 2^32 = 2^52, far from overflowing 64 bits before the fold.
        // The words are put together byte by byte, so neither DATA's alignment nor the host's byte
        // order matters.
        for (size_t i = 0; i < words; i++, bytes += 4) {
            sum.sum += uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
        }
        sum.length += 4 * uint64_t{words};
        sum.sum = (sum.sum & 0xffffffff) + (sum.sum >> 32);
    }
    while (bytes != end) sum.partial |= uint32_t{*bytes++} << (8 * (sum.length++ % 4));
}

// SizeOfImage is written before summing because the checksum covers it, and CheckSum is zeroed so
// that an old value does not count.
void finish_image(pe_image& image, const pe_sum& rest) {
    put_u32(image.bytes, image.optional_at + pe::optional_header::SizeOfImage, next_section_rva(image));
    const size_t checksum_at = image.optional_at + pe::optional_header::CheckSum;
    put_u32(image.bytes, checksum_at, 0);
    // The image's bytes fill whole file blocks, so REST starts on a word.
    pe_sum sum;
    add_to_sum(sum, image.bytes.data(), image.bytes.size());
    // rest.partial counts as a last word filled up with zeros. The loop then folds the carries
    // back in until 16 bits remain: 0x2fffe gives 0xfffe + 2 = 0x10000, then 0 + 1 = 1.
    uint64_t total = sum.sum + rest.sum + rest.partial;
    while (total >> 16) total = (total & 0xffff) + (total >> 16);
    // The length is added after the folding and is not folded itself, so the field may exceed 16
    // bits.
    put_u32(image.bytes, checksum_at, static_cast<uint32_t>(total + sum.length + rest.length));
}
