/*
 * Makes the RT_VERSION resource either from the build's own texts or from a program's existing
 * version tree with some values replaced. Both ways edit a tree of version_block nodes and leave
 * the bytes to write_version_tree, except that a program's resource with nothing to replace is
 * passed on as it is. A version is stored twice, as text in the string tables and as numbers in
 * the fixed info, and both are set from the same string so that they agree.
 */
#include "tools/image/version_info.h"

#include "tools/image/version_tree.h"
#include "tools/platform/bytes.h"
#include "tools/platform/text.h"

namespace {

constexpr uint32_t VS_FFI_SIGNATURE = 0xfeef04bd;
constexpr uint32_t VS_FFI_STRUCVERSION = 0x00010000;
constexpr uint32_t VS_FFI_FILEFLAGSMASK = 0x3f;
constexpr uint32_t VOS_NT_WINDOWS32 = 0x40004;
constexpr uint32_t VFT_APP = 1;
// U.S. English, Unicode: the one string table and its translation entry.
constexpr char16_t string_table_key[] = u"040904B0";
// The same pair as in string_table_key: 0x0409 is the language and 1200 is 0x04B0.
constexpr uint16_t translation_language = 0x409, translation_code_page = 1200;

// VS_FIXEDFILEINFO: 13 numbers, the file and product versions at these offsets.
constexpr size_t fixed_info_size = 52, file_version_at = 8, product_version_at = 16;

// A block that only groups CHILDREN and gets no value of its own.
version_block container(const std::u16string& key, std::vector<version_block> children) {
    version_block block;
    block.key = key;
    block.type = version_text_value;
    block.children = std::move(children);
    return block;
}

std::u16string utf16_of(const std::string& utf8) {
    std::u16string units;
    utf8_to_utf16(utf8, units);
    return units;
}

void put_version(std::string& info, size_t at, const std::array<unsigned, 4>& version) {
    put_u32(info, at, version[0] << 16 | version[1]);
    put_u32(info, at + 4, version[2] << 16 | version[3]);
}

// The order of the list is the layout. The four zeros after the structure version stand at offsets
// 8 to 20 and hold the places of the file and product versions, which put_version then fills in.
std::string fixed_file_info(const std::array<unsigned, 4>& version) {
    std::string info;
    for (uint32_t field : {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, uint32_t{0}, uint32_t{0}, uint32_t{0}, uint32_t{0},
                           VS_FFI_FILEFLAGSMASK, uint32_t{0} /* flags */, VOS_NT_WINDOWS32, VFT_APP,
                           uint32_t{0} /* subtype */, uint32_t{0} /* date */, uint32_t{0}}) {
        append_u32(info, field);
    }
    put_version(info, file_version_at, version);
    put_version(info, product_version_at, version);
    return info;
}

// KEY's String in TABLE takes VALUE; a table without one gets it at its end.
void set_string(version_block& table, const std::u16string& key, const std::u16string& value) {
    // Keys must match exactly. The whole block is replaced, not just its text, so nothing of the
    // old entry's lengths or type remains.
    for (version_block& string : table.children) {
        if (string.key == key) {
            string = version_string(key, value);
            return;
        }
    }
    table.children.push_back(version_string(key, value));
}

// Every string table, so that the text shows whichever language Windows
// picks; a resource without one gets the table onefile writes.
std::vector<version_block*> string_tables(version_block& root) {
    version_block* file_info = nullptr;
    for (version_block& child : root.children) {
        if (child.key == u"StringFileInfo" && file_info == nullptr) file_info = &child;
    }
    // Inserting can move the children, so file_info is taken from the vector only afterwards.
    if (file_info == nullptr) {
        root.children.insert(root.children.begin(), container(u"StringFileInfo", {}));
        file_info = &root.children.front();
    }
    if (file_info->children.empty()) file_info->children.push_back(container(string_table_key, {}));
    // These pointers lead into file_info's children and hold only while that vector neither grows
    // nor moves. Adding strings inside a table, as set_string does, leaves them valid.
    std::vector<version_block*> tables;
    for (version_block& table : file_info->children) tables.push_back(&table);
    return tables;
}

}  // namespace

resource version_resource(const build_texts& texts) {
    const std::string info = fixed_file_info(parse_version(texts.version));
    std::string translation;
    append_u16(translation, translation_language);
    append_u16(translation, translation_code_page);
    version_block var;
    var.key = u"Translation";
    // Counted in bytes: the language and the code page, 16 bits each.
    var.value_length = 4;
    var.value = translation;
    version_block root;
    root.key = u"VS_VERSION_INFO";
    root.value_length = static_cast<uint16_t>(info.size());
    root.value = info;
    root.children = {
        container(u"StringFileInfo",
                  {container(string_table_key, {version_string(u"CompanyName", utf16_of(texts.company)),
                                                version_string(u"ProductName", utf16_of(texts.product)),
                                                version_string(u"FileVersion", utf16_of(texts.version)),
                                                version_string(u"ProductVersion", utf16_of(texts.version))})}),
        container(u"VarFileInfo", {var})};
    return {RT_VERSION, 1, LANG_EN_US, write_version_tree(root)};
}

// PROGRAM_BYTES and PROGRAM_TREE should describe the same resource: the first is returned when
// nothing is given, the second is the base for changes. Either way the result has id 1 and
// LANG_EN_US.
resource program_version_resource(const std::string& program_bytes, const version_block& program_tree,
                                  const version_overrides& given) {
    if (!given.company && !given.product && !given.version) return {RT_VERSION, 1, LANG_EN_US, program_bytes};
    // A copy, since the caller's tree is const and string_tables may add blocks to it.
    version_block root = program_tree;
    for (version_block* table : string_tables(root)) {
        // Only the given values are set; the program's other strings stay as they were.
        if (given.company) set_string(*table, u"CompanyName", utf16_of(*given.company));
        if (given.product) set_string(*table, u"ProductName", utf16_of(*given.product));
        if (given.version) {
            set_string(*table, u"FileVersion", utf16_of(*given.version));
            set_string(*table, u"ProductVersion", utf16_of(*given.version));
        }
    }
    if (given.version) {
        const std::array<unsigned, 4> version = parse_version(*given.version);
        // A value of any other size cannot be patched at the fixed offsets, so it is replaced by a
        // new one. One of 52 bytes keeps its flags, file type and date, and only the two versions
        // in it change.
        if (root.value.size() != fixed_info_size) {
            root.value = fixed_file_info(version);
            root.value_length = fixed_info_size;
            root.type = version_binary_value;
        }
        put_version(root.value, file_version_at, version);
        put_version(root.value, product_version_at, version);
    }
    return {RT_VERSION, 1, LANG_EN_US, write_version_tree(root)};
}
