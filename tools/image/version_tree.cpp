/*
 * Turns the bytes of a version resource into a tree of version_block values and back again.
 * Reading alternates between read_block, which takes one block's header, key and value, and
 * read_children, which walks the blocks after that value. Each nested call is given the end of the
 * block around it, so lengths are checked against the parent and not just against the whole
 * resource. Writing builds a block's body first, children included, and fills in the header last,
 * when the length is known.
 */
#include "tools/image/version_tree.h"

#include "tools/platform/bytes.h"
#include "tools/platform/failure.h"

#include <algorithm>
#include <utility>

namespace {

constexpr size_t header_size = 6;  // wLength, wValueLength, wType

uint16_t u16_at(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(decode_le(reinterpret_cast<const unsigned char*>(bytes.data()) + at, 2));
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. The reader counts from the start of
// the resource and the writer from the start of each block; both agree because blocks start on 4
// bytes.
size_t align4(size_t at) { return (at + 3) & ~size_t{3}; }

// Below a table and below a Var nothing is nested: such a block's value
// runs to its end. Writers disagree on whether a String's wValueLength
// counts bytes or characters and whether it counts the zero, so the value
// is taken as the bytes the block holds, not as the length states it.
bool is_leaf(int depth, const std::u16string& parent_key) {
    // Depth 0 is the resource, 1 a file info, 2 a table or a Var, 3 a String. Stopping here is
    // also what bounds the recursion of read_block and read_children.
    return depth == 3 || (depth == 2 && parent_key != u"StringFileInfo");
}

bool read_block(std::string_view bytes, size_t at, size_t end, int depth, const std::u16string& parent_key,
                version_block& block, std::string& why);

// The blocks after the value, each starting on 4 bytes, up to END. A zero
// length there is padding some writers leave, not a block.
bool read_children(std::string_view bytes, size_t at, size_t end, int depth, version_block& block, std::string& why) {
    // The step uses the child's stated length, which read_block has refused if below 6, so AT
    // moves forward on each round. A child at 40 of length 42 ends at 82, and the next is looked
    // for at 84.
    for (at = align4(at); at + header_size <= end; at = align4(at + u16_at(bytes, at))) {
        if (u16_at(bytes, at) == 0) return true;
        version_block child;
        if (!read_block(bytes, at, end, depth + 1, block.key, child, why)) return false;
        block.children.push_back(std::move(child));
    }
    return true;
}

bool read_block(std::string_view bytes, size_t at, size_t end, int depth, const std::u16string& parent_key,
                version_block& block, std::string& why) {
    const size_t length = u16_at(bytes, at);
    if (length < header_size || length > end - at) {
        why = "a block's length leads outside the block that holds it";
        return false;
    }
    // From here END is this block's own end, so the key, value and children are held to it.
    end = at + length;
    block.value_length = u16_at(bytes, at + 2);
    block.type = u16_at(bytes, at + 4);
    size_t key_end = at + header_size;
    for (; key_end + 2 <= end && u16_at(bytes, key_end) != 0; key_end += 2) block.key.push_back(u16_at(bytes, key_end));
    if (key_end + 2 > end) {
        why = "a block's key is not terminated inside the block";
        return false;
    }
    // A block may end right after its key, without padding. With the key's zero ending at 38 and
    // END also 38, the aligned offset would be 40 and END - value_at would wrap; the minimum gives
    // an empty value instead.
    const size_t value_at = std::min(align4(key_end + 2), end);
    if (is_leaf(depth, parent_key)) {
        block.value = std::string(bytes.substr(value_at, end - value_at));
        return true;
    }
    // A text value is counted in 16-bit units, a binary one in bytes: a length of 5 means 10 bytes
    // of text.
    const size_t value_size = size_t{block.value_length} * (block.type == version_text_value ? 2 : 1);
    if (value_size > end - value_at) {
        why = "a block's value is longer than the block";
        return false;
    }
    block.value = std::string(bytes.substr(value_at, value_size));
    return read_children(bytes, value_at + value_size, end, depth, block, why);
}

}  // namespace

bool read_version_tree(std::string_view bytes, version_block& root, std::string& why) {
    if (bytes.size() < header_size) {
        why = "it is shorter than a block's header";
        return false;
    }
    root = version_block();
    if (!read_block(bytes, 0, bytes.size(), 0, u"", root, why)) return false;
    if (root.key != u"VS_VERSION_INFO") {
        why = "its first block is not VS_VERSION_INFO";
        return false;
    }
    return true;
}

std::string write_version_tree(const version_block& block) {
    std::string bytes(header_size, '\0');
    bytes += utf16le_terminated(block.key);
    pad_to(bytes, 4);
    bytes += block.value;
    for (const version_block& child : block.children) {
        pad_to(bytes, 4);
        bytes += write_version_tree(child);
    }
    if (bytes.size() > 0xffff) fail("the version texts are too long for a version resource; shorten --company or --product");
    put_u16(bytes, 0, static_cast<uint32_t>(bytes.size()));
    // Written as the block states it, not worked out from the value. Whoever replaces a value must
    // set value_length with it, as version_string does.
    put_u16(bytes, 2, block.value_length);
    put_u16(bytes, 4, block.type);
    return bytes;
}

version_block version_string(const std::u16string& key, const std::u16string& value) {
    version_block block;
    block.key = key;
    // The text "1.0" gives 4. A text too long for this cast is also too long for
    // write_version_tree, which fails on it.
    block.value_length = static_cast<uint16_t>(value.size() + 1);
    block.type = version_text_value;
    block.value = utf16le_terminated(value);
    return block;
}

std::u16string version_string_text(const version_block& block) {
    std::u16string text;
    for (size_t at = 0; at + 2 <= block.value.size() && u16_at(block.value, at) != 0; at += 2) {
        text.push_back(u16_at(block.value, at));
    }
    return text;
}
