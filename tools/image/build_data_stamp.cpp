/*
 * Puts the build texts' section, the descriptor's fields and the image digest into a launcher
 * image held in memory. lay_out_build_data runs first, while the payload's size is still unknown:
 * it finds the descriptor, encodes the texts and fixes their addresses. stamp_build_data takes
 * that result once size and layout are settled, adds the section header and fills the descriptor.
 * stamp_image_digest follows, since it hashes what the other two left behind. The image's bytes
 * must keep their length from the first step to the last.
 */
#include "tools/image/build_data_stamp.h"

#include "tools/archive/sha256.h"
#include "tools/platform/failure.h"
#include "tools/platform/bytes.h"
#include "tools/image/pe_layout.h"
#include "tools/platform/text.h"

namespace {

// build_data_descriptor of payload/build_data.h: the marker, four 32-bit
// addresses, the 64-bit payload length, the payload's 64-bit file offset,
// the target spec's address, the payload's 32-byte identity, the flags, the
// compression level, the image's 32-byte digest, the versions kept and the
// app id's address.
const std::string descriptor_marker("onefile:payload\0", 16);
// Each field starts where the one before it ends, so 52 + 32 gives 84 for the flags.
// executable_reader.cpp reads the same fields through offsetof on build_data_descriptor, so both
// must agree.
constexpr size_t payload_rva_at = 16, company_rva_at = 20, product_rva_at = 24, version_rva_at = 28,
                 payload_length_at = 32, payload_offset_at = 40, target_spec_rva_at = 48,
                 payload_identity_at = 52, flags_at = 84, compression_level_at = 88, image_digest_at = 92,
                 keep_versions_at = 124, app_id_rva_at = 128, descriptor_size = 132;

size_t find_descriptor(const pe_image& image) {
    size_t raw_at = 0, raw_size = 0;
    uint32_t rva = 0;
    if (!find_section(image, ".rdata", raw_at, raw_size, rva)) {
        fail(image.source + " has no .rdata section; rebuild the launcher image with make");
    }
    // Comparing with what is left after raw_at, instead of adding the two, keeps a huge size from
    // wrapping around.
    if (raw_at > image.bytes.size() || raw_size > image.bytes.size() - raw_at) {
        fail(image.source + " is not a usable launcher image (its .rdata section lies past the end of the file); "
                            "rebuild it with make");
    }
    const std::string rdata = image.bytes.substr(raw_at, raw_size);
    const size_t found = rdata.find(descriptor_marker);
    // The second search starts one byte after the first hit, so a repeated marker anywhere in the
    // section fails the build instead of leaving the choice to chance.
    if (found == std::string::npos || rdata.find(descriptor_marker, found + 1) != std::string::npos ||
        found + descriptor_size > rdata.size()) {
        fail(image.source + " holds no single build data descriptor; rebuild the launcher image with make");
    }
    return raw_at + found;
}

}  // namespace

payload_layout layout_for(payload_layout chosen, uint64_t size) {
    // Only automatic looks at the size. Exactly 1 GiB still goes into the section; one byte more
    // is appended.
    if (chosen != payload_layout::automatic) return chosen;
    return size > section_payload_limit ? payload_layout::appended : payload_layout::section;
}

build_data_start lay_out_build_data(const pe_image& image, const build_texts& texts, const std::string& target_spec,
                                    const std::string& app_id) {
    build_data_start start;
    start.descriptor_at = find_descriptor(image);
    // The section begins at the image's present end, so any padding of the image has to be done
    // before this call.
    start.raw_at = image.bytes.size();
    const uint32_t section_rva = next_section_rva(image);
    // Each text on a 4-byte boundary, which wide strings need at least 2 of.
    // Without an app id its address stays 0, and the section as it was.
    const std::string* values[5] = {&texts.company, &texts.product, &texts.version, &target_spec, &app_id};
    const int count = app_id.empty() ? 4 : 5;
    for (int i = 0; i < count; i++) {
        // With "Ab" as the company, two units and the terminator take 6 bytes, so the product's
        // address is section_rva + 8.
        pad_to(start.texts, 4);
        start.text_rvas[i] = section_rva + static_cast<uint32_t>(start.texts.size());
        std::u16string units;
        utf8_to_utf16(*values[i], units);
        start.texts += utf16le_terminated(units);
    }
    // The payload starts on a file block in both layouts, so that its place
    // in the file is known before its size decides the layout.
    pad_to(start.texts, image.file_alignment);
    return start;
}

void stamp_build_data(pe_image& image, const build_data_start& start, uint64_t payload_size, payload_layout layout,
                      const std::array<unsigned char, 32>& payload_identity, uint32_t flags,
                      uint32_t compression_level, uint32_t keep_versions) {
    // LAYOUT has to come out of layout_for first: automatic would be handled here like appended.
    const bool in_section = layout == payload_layout::section;
    // Taken before the header is added, so that it is the same address the texts were laid out
    // for.
    const uint32_t section_rva = next_section_rva(image);
    add_section_header(image, build_data_section_name, start.raw_at,
                       start.texts.size() + (in_section ? payload_size : 0),
                       pe::IMAGE_SCN_CNT_INITIALIZED_DATA | pe::IMAGE_SCN_MEM_READ);
    const size_t descriptor = start.descriptor_at;
    // One of the two places is filled and the other is 0: an address when the payload is in the
    // section, a file offset when it is appended. Texts of 512 bytes at raw_at 32768 give the
    // offset 33280.
    put_u32(image.bytes, descriptor + payload_rva_at,
            in_section ? section_rva + static_cast<uint32_t>(start.texts.size()) : 0);
    put_u32(image.bytes, descriptor + company_rva_at, start.text_rvas[0]);
    put_u32(image.bytes, descriptor + product_rva_at, start.text_rvas[1]);
    put_u32(image.bytes, descriptor + version_rva_at, start.text_rvas[2]);
    put_le(image.bytes, descriptor + payload_length_at, payload_size, 8);
    put_le(image.bytes, descriptor + payload_offset_at, in_section ? 0 : start.raw_at + start.texts.size(), 8);
    put_u32(image.bytes, descriptor + target_spec_rva_at, start.text_rvas[3]);
    image.bytes.replace(descriptor + payload_identity_at, payload_identity.size(),
                        reinterpret_cast<const char*>(payload_identity.data()), payload_identity.size());
    put_u32(image.bytes, descriptor + flags_at, flags);
    put_u32(image.bytes, descriptor + compression_level_at, compression_level);
    put_u32(image.bytes, descriptor + keep_versions_at, keep_versions);
    put_u32(image.bytes, descriptor + app_id_rva_at, start.text_rvas[4]);
}

void stamp_image_digest(pe_image& image, const build_data_start& start) {
    if (image.bytes.size() != start.raw_at) fail("internal error: the image grew after its build data was laid out");
    // The blanking happens in a copy, so the image keeps its real values.
    std::string before_payload = image.bytes;
    // These bytes change after the hash is taken: the checksum is computed over the digest,
    // signing fills in the security directory, and the digest cannot cover itself.
    const size_t blanks[][2] = {
        {image.optional_at + pe::optional_header::CheckSum, 4},
        {image.directories_at + pe::data_directory_size * pe::IMAGE_DIRECTORY_ENTRY_SECURITY, pe::data_directory_size},
        {start.descriptor_at + image_digest_at, 32},
    };
    for (const auto& blank : blanks) before_payload.replace(blank[0], blank[1], blank[1], '\0');
    sha256_state digest;
    sha256_add(digest, before_payload.data(), before_payload.size());
    // The texts follow the image as they do in the file. The payload is covered indirectly,
    // through its identity in the descriptor.
    sha256_add(digest, start.texts.data(), start.texts.size());
    const std::array<unsigned char, 32> value = sha256_finish(digest);
    image.bytes.replace(start.descriptor_at + image_digest_at, value.size(), reinterpret_cast<const char*>(value.data()),
                        value.size());
}
