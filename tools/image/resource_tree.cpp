#include "tools/image/resource_tree.h"

#include "tools/image/pe_layout.h"
#include "tools/platform/bytes.h"

#include <map>

namespace {

// Every entry written here is named by number.
constexpr size_t directory_size = pe::resource_directory::size, directory_entry_size = pe::resource_entry_size,
                 data_entry_size = pe::resource_data_entry::size;
using pe::IMAGE_RESOURCE_DATA_IS_DIRECTORY;

using by_language = std::map<uint16_t, const std::string*>;
using by_name = std::map<uint16_t, by_language>;
using by_type = std::map<uint16_t, by_name>;

void append_directory(std::string& section, size_t entry_count) {
    append_u32(section, 0);  // Characteristics
    append_u32(section, 0);  // TimeDateStamp: none, so that equal input gives equal bytes
    append_u32(section, 0);  // MajorVersion, MinorVersion
    append_u16(section, 0);  // NumberOfNamedEntries
    append_u16(section, static_cast<uint32_t>(entry_count));
}

void append_entry(std::string& section, uint16_t id, uint32_t offset) {
    append_u32(section, id);
    append_u32(section, offset);
}

}  // namespace

// Layout, as resource compilers and linkers write it: the type directory,
// then one name directory per type, then one language directory per name,
// then the data entries, then the data, each piece aligned to 8 bytes.
// Directories list their entries in ascending order, as the loader's
// binary search needs.
std::string resource_section(const std::vector<resource>& resources, uint32_t section_rva) {
    by_type tree;
    for (const resource& item : resources) tree[item.type][item.id][item.language] = &item.data;

    size_t name_count = 0, data_count = 0;
    for (const auto& type : tree) {
        name_count += type.second.size();
        for (const auto& name : type.second) data_count += name.second.size();
    }
    const size_t names_at = directory_size + directory_entry_size * tree.size();
    const size_t languages_at = names_at + directory_size * tree.size() + directory_entry_size * name_count;
    const size_t data_entries_at = languages_at + directory_size * name_count + directory_entry_size * data_count;
    const size_t data_at = align_up(data_entries_at + data_entry_size * data_count, 8);

    std::string section;
    append_directory(section, tree.size());
    size_t next = names_at;
    for (const auto& [type, names] : tree) {
        append_entry(section, type, IMAGE_RESOURCE_DATA_IS_DIRECTORY | static_cast<uint32_t>(next));
        next += directory_size + directory_entry_size * names.size();
    }
    next = languages_at;
    for (const auto& type : tree) {
        append_directory(section, type.second.size());
        for (const auto& [id, languages] : type.second) {
            append_entry(section, id, IMAGE_RESOURCE_DATA_IS_DIRECTORY | static_cast<uint32_t>(next));
            next += directory_size + directory_entry_size * languages.size();
        }
    }
    next = data_entries_at;
    std::vector<const std::string*> data_in_order;
    for (const auto& type : tree) {
        for (const auto& name : type.second) {
            append_directory(section, name.second.size());
            for (const auto& [language, data] : name.second) {
                append_entry(section, language, static_cast<uint32_t>(next));
                next += data_entry_size;
                data_in_order.push_back(data);
            }
        }
    }
    size_t data_offset = data_at;
    for (const std::string* data : data_in_order) {
        append_u32(section, static_cast<uint32_t>(section_rva + data_offset));  // OffsetToData: an address
        append_u32(section, static_cast<uint32_t>(data->size()));
        append_u32(section, 0);  // CodePage
        append_u32(section, 0);  // Reserved
        data_offset = align_up(data_offset + data->size(), 8);
    }
    for (const std::string* data : data_in_order) {
        pad_to(section, 8);
        section += *data;
    }
    pad_to(section, 8);
    return section;
}
