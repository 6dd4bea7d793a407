#include "tools/pe/build_data_stamp.h"

#include "tools/failure.h"
#include "tools/pe/bytes.h"
#include "tools/pe/pe_layout.h"
#include "tools/text.h"

namespace {

// build_data_descriptor of payload/build_data.h: the marker, four 32-bit
// addresses, the 64-bit payload length, the flags and the compression level.
const std::string descriptor_marker("onefile:payload\0", 16);
constexpr size_t payload_rva_at = 16, company_rva_at = 20, product_rva_at = 24, version_rva_at = 28,
                 payload_length_at = 32, flags_at = 40, compression_level_at = 44, descriptor_size = 48;

size_t find_descriptor(const pe_image& image) {
    size_t raw_at = 0, raw_size = 0;
    uint32_t rva = 0;
    if (!find_section(image, ".rdata", raw_at, raw_size, rva)) {
        fail(image.source + " has no .rdata section; rebuild the launcher image with make");
    }
    const std::string rdata = image.bytes.substr(raw_at, raw_size);
    const size_t found = rdata.find(descriptor_marker);
    if (found == std::string::npos || rdata.find(descriptor_marker, found + 1) != std::string::npos ||
        found + descriptor_size > rdata.size()) {
        fail(image.source + " holds no single build data descriptor; rebuild the launcher image with make");
    }
    return raw_at + found;
}

}  // namespace

void stamp_build_data(pe_image& image, std::string_view payload, const build_texts& texts, uint32_t flags,
                      uint32_t compression_level) {
    const size_t descriptor = find_descriptor(image);
    const uint32_t section_rva = next_section_rva(image);
    // The payload first, at the section's start; each text after it on a
    // 4-byte boundary, which wide strings need at least 2 of.
    // The texts go after the payload as the section's tail, so that the
    // payload, which may be hundreds of megabytes, is copied only once.
    std::string texts_tail;
    uint32_t text_rvas[3];
    const std::string* text_values[3] = {&texts.company, &texts.product, &texts.version};
    for (int i = 0; i < 3; i++) {
        while ((payload.size() + texts_tail.size()) % 4 != 0) texts_tail.push_back('\0');
        text_rvas[i] = section_rva + static_cast<uint32_t>(payload.size() + texts_tail.size());
        std::u16string units;
        utf8_to_utf16(*text_values[i], units);
        texts_tail += utf16le_terminated(units);
    }
    add_section(image, build_data_section_name, payload, pe::IMAGE_SCN_CNT_INITIALIZED_DATA | pe::IMAGE_SCN_MEM_READ,
                texts_tail);
    put_u32(image.bytes, descriptor + payload_rva_at, section_rva);
    put_u32(image.bytes, descriptor + company_rva_at, text_rvas[0]);
    put_u32(image.bytes, descriptor + product_rva_at, text_rvas[1]);
    put_u32(image.bytes, descriptor + version_rva_at, text_rvas[2]);
    put_le(image.bytes, descriptor + payload_length_at, payload.size(), 8);
    put_u32(image.bytes, descriptor + flags_at, flags);
    put_u32(image.bytes, descriptor + compression_level_at, compression_level);
}
