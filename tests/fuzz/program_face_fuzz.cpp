// Fuzz target: what `onefile build` reads of a program it packs (its first
// icon group with the images it names, and its version resource, written
// again with the texts of --company, --product and --version), and the input
// as a version resource itself. Those readers refuse nothing: they must not
// read outside the input, copy more icon bytes than it holds, nor take longer
// than it is long; a version tree written and read again must give the same
// bytes. A text too long for the resource is a clean end (tool_failure).
#include "tools/image/version_info.h"
#include "tools/image/version_tree.h"
#include "tools/inputs/program_face.h"
#include "tools/platform/failure.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void write_again(const version_block& root, const std::string& bytes) {
    try {
        const std::string once = write_version_tree(root);
        version_block again;
        std::string why;
        if (!read_version_tree(once, again, why) || write_version_tree(again) != once) std::abort();
        program_version_resource(bytes, root, {std::string("Company"), std::string("Product"), std::string("1.2.3.4")});
    } catch (const tool_failure&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const program_face face = read_program_face(bytes);
    size_t copied = 0;
    for (const resource& item : face.icon) copied += item.type == RT_ICON ? item.data.size() : 0;
    if (copied > size) std::abort();
    if (face.has_version) write_again(face.version_tree, face.version_bytes);
    version_block root;
    std::string why;
    if (read_version_tree(bytes, root, why)) write_again(root, bytes);
    return 0;
}
