#include "tools/image/version_info.h"

#include "tools/platform/failure.h"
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
constexpr uint16_t translation_language = 0x409, translation_code_page = 1200;

constexpr uint16_t binary_value = 0, text_value = 1;

// Every block of the resource: wLength, wValueLength, wType, the key, padding
// to 4 bytes, the value, padding to 4 bytes, then the children. wLength
// covers the block without the padding after its last child.
std::string block(const std::u16string& key, uint16_t value_length, uint16_t type, const std::string& value,
                  const std::vector<std::string>& children) {
    std::string bytes(6, '\0');
    bytes += utf16le_terminated(key);
    pad_to(bytes, 4);
    bytes += value;
    for (const std::string& child : children) {
        pad_to(bytes, 4);
        bytes += child;
    }
    if (bytes.size() > 0xffff) fail("the version texts are too long for a version resource; shorten --company or --product");
    put_u16(bytes, 0, static_cast<uint32_t>(bytes.size()));
    put_u16(bytes, 2, value_length);
    put_u16(bytes, 4, type);
    return bytes;
}

std::string text_block(const std::u16string& key, const std::string& utf8_value) {
    std::u16string value;
    utf8_to_utf16(utf8_value, value);
    // The value's length counts UTF-16 units with the terminating zero.
    return block(key, static_cast<uint16_t>(value.size() + 1), text_value, utf16le_terminated(value), {});
}

std::string fixed_file_info(const std::array<unsigned, 4>& version) {
    const uint32_t high = version[0] << 16 | version[1], low = version[2] << 16 | version[3];
    std::string info;
    for (uint32_t field : {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, high, low, high, low, VS_FFI_FILEFLAGSMASK,
                           uint32_t{0} /* flags */, VOS_NT_WINDOWS32, VFT_APP, uint32_t{0} /* subtype */,
                           uint32_t{0} /* date */, uint32_t{0}}) {
        append_u32(info, field);
    }
    return info;
}

}  // namespace

resource version_resource(const build_texts& texts) {
    const std::string strings = block(string_table_key, 0, text_value, "",
                                      {text_block(u"CompanyName", texts.company), text_block(u"ProductName", texts.product),
                                       text_block(u"FileVersion", texts.version),
                                       text_block(u"ProductVersion", texts.version)});
    std::string translation;
    append_u16(translation, translation_language);
    append_u16(translation, translation_code_page);
    const std::string info = fixed_file_info(parse_version(texts.version));
    const std::string root = block(
        u"VS_VERSION_INFO", static_cast<uint16_t>(info.size()), binary_value, info,
        {block(u"StringFileInfo", 0, text_value, "", {strings}),
         block(u"VarFileInfo", 0, text_value, "", {block(u"Translation", 4, binary_value, translation, {})})});
    return {RT_VERSION, 1, LANG_EN_US, root};
}
