// The resource section (.rsrc): a three-level directory (type, name, language)
// over the resources' data, every entry named by number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t RT_ICON = 3;
constexpr uint16_t RT_GROUP_ICON = 14;
constexpr uint16_t RT_VERSION = 16;
constexpr uint16_t RT_MANIFEST = 24;
// English (United States): the language a resource compiler gives resources
// when the script names none.
constexpr uint16_t LANG_EN_US = 0x409;

struct resource {
    uint16_t type;
    uint16_t id;
    uint16_t language;
    std::string data;
};

// The section's bytes, for a section placed at SECTION_RVA (its data entries
// hold addresses, not offsets). RESOURCES may come in any order; of two
// with the same type, id and language the later one counts.
std::string resource_section(const std::vector<resource>& resources, uint32_t section_rva);
