// The launcher's build data: the payload and the texts in a read-only
// section of their own, and their addresses written into the descriptor
// that the launcher image carries (payload/build_data.h).
#pragma once

#include <string_view>

#include "tools/build_texts.h"
#include "tools/pe/pe_image.h"

#include <string>

// The section's name: read-only initialized data like .rdata, kept apart so
// that the launcher image's own sections stay as they were linked.
constexpr const char* build_data_section_name = ".onefile";

// Adds the section holding PAYLOAD, TEXTS and TARGET_SPEC to IMAGE and
// fills its descriptor, with the payload's identity (its SHA-256). Fails
// unless the image's .rdata holds exactly one descriptor.
void stamp_build_data(pe_image& image, std::string_view payload, const build_texts& texts,
                      const std::string& target_spec);
