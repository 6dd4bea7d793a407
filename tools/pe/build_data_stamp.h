// The launcher's build data: the payload and the texts in a read-only
// section of their own, and their addresses written into the descriptor
// that the launcher image carries (payload/build_data.h).
#pragma once

#include <string_view>

#include "tools/build_texts.h"
#include "tools/pe/pe_image.h"

#include <cstdint>
#include <string>

// The section's name: read-only initialized data like .rdata, kept apart so
// that the launcher image's own sections stay as they were linked.
constexpr const char* build_data_section_name = ".onefile";

// Adds the section holding PAYLOAD and TEXTS to IMAGE and fills its
// descriptor, with FLAGS (BUILD_FLAG_* of payload/build_data.h) and the
// COMPRESSION_LEVEL the payload was packed at (0: not known). Fails unless
// the image's .rdata holds exactly one descriptor.
void stamp_build_data(pe_image& image, std::string_view payload, const build_texts& texts, uint32_t flags,
                      uint32_t compression_level);
