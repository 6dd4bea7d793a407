// The launcher's build data: the texts in a read-only section of their own,
// the payload after them (in that section, or after it at the end of the
// file), and their places written into the descriptor that the launcher
// image carries (payload/build_data.h).
#pragma once

#include "tools/inputs/build_texts.h"
#include "tools/image/pe_image.h"

#include <array>
#include <cstdint>
#include <string>

// The section's name: read-only initialized data like .rdata, kept apart so
// that the launcher image's own sections stay as they were linked.
constexpr const char* build_data_section_name = ".onefile";

// Where the payload goes: inside the build data section, which the loader
// maps with the image, or after it, at the end of the file, where the loader
// does not map it and the launcher reads it from its own file.
enum class payload_layout { automatic, section, appended };

// Above this a payload goes after the image's last section. The loader maps
// images of at most 2 GiB (in practice less, about 1.8 GB was measured by
// others), and a 32-bit process must also fit the system's DLLs, its heap
// and the decoder's window of up to 128 MiB into its 2 GiB of address space:
// under 32-bit Wine, 1792 MiB of payload still ran, 1920 MiB did not, and
// Windows places its DLLs lower than Wine. 1 GiB keeps well clear of all of
// these on both architectures; nothing is lost beyond it, since the launcher
// reads a payload at the end of its file through views of a bounded size.
constexpr uint64_t section_payload_limit = uint64_t{1} << 30;

// The layout a payload of SIZE bytes gets when CHOSEN is automatic.
payload_layout layout_for(payload_layout chosen, uint64_t size);

// The build data section's start, which the payload follows in the file.
struct build_data_start {
    std::string texts;          // the texts, padded to the file alignment
    size_t descriptor_at = 0;   // the descriptor's file offset in the image
    uint64_t raw_at = 0;        // the section's file offset
    uint32_t text_rvas[5] = {}; // company, product, version, target spec, app id (0: none)
};

// Lays out the texts of a section that will follow IMAGE's last one; an
// empty APP_ID is left out. Fails unless the image's .rdata holds exactly
// one descriptor.
build_data_start lay_out_build_data(const pe_image& image, const build_texts& texts, const std::string& target_spec,
                                    const std::string& app_id);

// Adds the section's header once the payload's size is known, and fills the
// descriptor, with the payload's identity (its SHA-256), FLAGS (BUILD_FLAG_*
// of payload/build_data.h), the COMPRESSION_LEVEL the payload was packed
// at (0: not known) and the cached versions to keep (0: all).
void stamp_build_data(pe_image& image, const build_data_start& start, uint64_t payload_size, payload_layout layout,
                      const std::array<unsigned char, 32>& payload_identity, uint32_t flags,
                      uint32_t compression_level, uint32_t keep_versions);

// Once every header field but the checksum is final: the image digest of the
// descriptor, over the image and the texts, which is all the file holds
// before the payload (payload/build_data.h says what it leaves out).
void stamp_image_digest(pe_image& image, const build_data_start& start);
