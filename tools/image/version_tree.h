// The blocks of a version resource (RT_VERSION): VS_VERSIONINFO, its
// StringFileInfo with string tables of String blocks, and its VarFileInfo.
// Read from a program that onefile packs, which is outside input, and
// written back, unchanged or with some strings replaced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct version_block {
    std::u16string key;
    uint16_t value_length = 0;  // wValueLength as the block states it
    uint16_t type = 0;          // 1: text, 0: binary
    std::string value;          // the value's bytes; a String's up to the block's end
    std::vector<version_block> children;
};

constexpr uint16_t version_binary_value = 0, version_text_value = 1;

// The block tree of BYTES, read within BYTES alone and three levels deep
// (the resource's, a file info's, a table's): false, with WHY set, when the
// lengths lead outside their parent or a key is not terminated.
bool read_version_tree(std::string_view bytes, version_block& root, std::string& why);

// The bytes of BLOCK and its children: wLength, wValueLength, wType, the key,
// padding to 4 bytes, the value, and each child after padding to 4 bytes.
// Fails when a block outgrows its 16-bit length.
std::string write_version_tree(const version_block& block);

// A String block: KEY with the text VALUE, its length counting the zero.
version_block version_string(const std::u16string& key, const std::u16string& value);

// The text of a String block, up to its first zero.
std::u16string version_string_text(const version_block& block);
