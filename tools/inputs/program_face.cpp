#include "tools/inputs/program_face.h"

#include "tools/inputs/build_texts.h"
#include "tools/inputs/pe_file.h"
#include "tools/platform/bytes.h"
#include "tools/platform/file_io.h"
#include "tools/platform/text.h"

#include <map>

namespace {

// GRPICONDIR (6 bytes) and its GRPICONDIRENTRY array (14 bytes each, the
// image's resource number last).
constexpr size_t group_header_size = 6, group_entry_size = 14, group_entry_id = 12;

// VS_FIXEDFILEINFO: its signature, then dwFileVersionMS and LS at 8 and 12.
constexpr size_t fixed_info_size = 52;
constexpr uint32_t VS_FFI_SIGNATURE = 0xfeef04bd;

uint32_t le_at(std::string_view bytes, size_t at, int size) {
    return static_cast<uint32_t>(decode_le(reinterpret_cast<const unsigned char*>(bytes.data()) + at, size));
}

// The first icon group and the images it names; ICON stays empty unless
// all of them can be read. Each image is copied, so
// images that share bytes (no linker lays them out that way) could make a
// small file ask for any amount of memory: together they may hold no more
// bytes than the program.
bool read_icon(const pe_file& pe, std::vector<resource>& icon, std::string& why) {
    std::string_view group;
    if (!pe_first_resource(pe, RT_GROUP_ICON, group)) return true;
    if (group.size() < group_header_size || le_at(group, 0, 2) != 0 || le_at(group, 2, 2) != 1) {
        why = "it has no icon group header";
        return false;
    }
    const uint32_t count = le_at(group, 4, 2);
    if (count == 0 || group.size() < group_header_size + group_entry_size * count) {
        why = count == 0 ? "it names no image" : "its image list is cut short";
        return false;
    }
    const std::map<uint32_t, std::string_view> images = pe_numbered_resources(pe, RT_ICON);
    std::map<uint16_t, std::string_view> named;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint16_t id = static_cast<uint16_t>(le_at(group, group_header_size + group_entry_size * i + group_entry_id, 2));
        const auto image = images.find(id);
        if (image == images.end() || image->second.empty()) {
            why = "it names image " + std::to_string(id) + ", which the program does not hold";
            return false;
        }
        if (named.emplace(id, image->second).second) total += image->second.size();
    }
    if (total > pe.bytes.size()) {
        why = "its images share bytes";
        return false;
    }
    for (const auto& [id, data] : named) icon.push_back({RT_ICON, id, LANG_EN_US, std::string(data)});
    icon.push_back({RT_GROUP_ICON, 1, LANG_EN_US, std::string(group.substr(0, group_header_size + group_entry_size * count))});
    return true;
}

// A text of the resource that onefile takes must be one a version resource
// and a path template can hold.
bool usable_text(const std::u16string& text, const char* key, std::string& why) {
    for (size_t i = 0; i < text.size(); i++) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xd800 && unit <= 0xdbff, low = unit >= 0xdc00 && unit <= 0xdfff;
        if (unit < 0x20 || unit == 0x7f) {
            why = std::string("its ") + key + " holds a control character";
            return false;
        }
        if (low || (high && (i + 1 == text.size() || text[i + 1] < 0xdc00 || text[i + 1] > 0xdfff))) {
            why = std::string("its ") + key + " is not valid UTF-16";
            return false;
        }
        if (high) i++;
    }
    return true;
}

// The String KEY of the first string table, empty when there is none.
std::u16string first_table_text(const version_block& root, const std::u16string& key) {
    for (const version_block& file_info : root.children) {
        if (file_info.key != u"StringFileInfo") continue;
        if (file_info.children.empty()) return u"";
        for (const version_block& string : file_info.children.front().children) {
            if (string.key == key) return version_string_text(string);
        }
        return u"";
    }
    return u"";
}

std::string dotted_file_version(const std::string& fixed) {
    const uint32_t high = le_at(fixed, 8, 4), low = le_at(fixed, 12, 4);
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xffff) + "." + std::to_string(low >> 16) + "." +
           std::to_string(low & 0xffff);
}

// The version resource, and the texts it states; FACE is left as it was
// unless all of it can be read.
bool read_version_resource(const pe_file& pe, program_face& face, std::string& why) {
    const std::string_view bytes = pe_resource(pe, RT_VERSION, 1);
    if (bytes.empty()) return true;
    version_block tree;
    if (!read_version_tree(bytes, tree, why)) return false;
    const std::string& fixed = tree.value;
    if (!fixed.empty() && (fixed.size() != fixed_info_size || le_at(fixed, 0, 4) != VS_FFI_SIGNATURE)) {
        why = "its fixed file information is no VS_FIXEDFILEINFO";
        return false;
    }
    const std::u16string company = first_table_text(tree, u"CompanyName");
    const std::u16string product = first_table_text(tree, u"ProductName");
    if (!usable_text(company, "CompanyName", why) || !usable_text(product, "ProductName", why)) return false;
    face.company = utf16_to_utf8(company);
    face.product = utf16_to_utf8(product);
    const std::string file_version = utf16_to_utf8(first_table_text(tree, u"FileVersion"));
    std::array<unsigned, 4> numbers;
    if (read_version(file_version, numbers)) face.version = file_version;
    else if (!fixed.empty()) face.version = dotted_file_version(fixed);
    face.has_version = true;
    face.version_bytes = std::string(bytes);
    face.version_tree = std::move(tree);
    return true;
}

}  // namespace

program_face read_program_face(std::string_view image) {
    program_face face;
    std::string icon_why, version_why;
    try {
        const pe_file pe = read_pe_file(image, "the program", "a Windows program");
        try {
            read_icon(pe, face.icon, icon_why);
        } catch (const pe_file_refusal& refusal) {
            icon_why = refusal.why;
        }
        try {
            read_version_resource(pe, face, version_why);
        } catch (const pe_file_refusal& refusal) {
            version_why = refusal.why;
        }
    } catch (const pe_file_refusal& refusal) {
        face.unreadable = "cannot read the program's resources (" + refusal.why + "); its icon and version count as absent";
        return face;
    }
    if (!icon_why.empty() && !version_why.empty()) {
        face.unreadable = "cannot read the program's icon group (" + icon_why + ") and its version resource (" +
                          version_why + "); they count as absent";
    } else if (!icon_why.empty()) {
        face.unreadable = "cannot read the program's icon group (" + icon_why + "); it counts as absent";
    } else if (!version_why.empty()) {
        face.unreadable = "cannot read the program's version resource (" + version_why + "); it counts as absent";
    }
    return face;
}

program_face program_face_of(const std::string& path) {
    mapped_file file = map_file(path);
    try {
        const program_face face = read_program_face(std::string_view(file.data != nullptr ? file.data : "", file.size));
        unmap_file(file);
        return face;
    } catch (...) {
        unmap_file(file);
        throw;
    }
}
