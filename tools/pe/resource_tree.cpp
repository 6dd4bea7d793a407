/*
 * Turns a list of resources into the bytes of a PE resource section. resource_section sorts its
 * own copy by type, id and language, works out from counts alone where each level of the tree will
 * start, and then appends the levels front to back. Parents are written before their children, so
 * the offsets they hold are predictions: a change to the size or order of a piece has to be made
 * both in the sums and in the loop that writes it.
 */
#include "tools/pe/resource_tree.h"

#include "tools/pe/bytes.h"

#include <algorithm>
#include <tuple>

namespace {

// IMAGE_RESOURCE_DIRECTORY (16 bytes, all entries named by number) and its
// IMAGE_RESOURCE_DIRECTORY_ENTRY array (8 bytes each).
constexpr size_t directory_size = 16, directory_entry_size = 8, data_entry_size = 16;
// Set in an entry's offset when it leads to another directory, not to data.
constexpr uint32_t IMAGE_RESOURCE_DATA_IS_DIRECTORY = 0x80000000;

void append_directory(std::string& section, size_t entry_count) {
    append_u32(section, 0);  // Characteristics
    append_u32(section, 0);  // TimeDateStamp: none, so that equal input gives equal bytes
    append_u32(section, 0);  // MajorVersion, MinorVersion
    append_u16(section, 0);  // NumberOfNamedEntries
    append_u16(section, static_cast<uint32_t>(entry_count));
}

// ID has 16 bits, so the top bit of the 32-bit field stays clear, which marks the entry as
// numbered, not named.
void append_entry(std::string& section, uint16_t id, uint32_t offset) {
    append_u32(section, id);
    append_u32(section, offset);
}

// Needs equal keys to be neighbours; an empty range gives 0. Keys 3, 3, 5 count 1 + 0 + 1 = 2.
template <typename Key>
size_t distinct_count(const std::vector<resource>& sorted, size_t from, size_t to, Key key) {
    size_t count = 0;
    for (size_t i = from; i < to; i++) count += i == from || key(sorted[i]) != key(sorted[i - 1]);
    return count;
}

}  // namespace

// Layout, as resource compilers and linkers write it: the type directory,
// then one name directory per type, then one language directory per name,
// then the data entries, then the data, each piece aligned to 8 bytes.
std::string resource_section(std::vector<resource> resources, uint32_t section_rva) {
    std::sort(resources.begin(), resources.end(), [](const resource& a, const resource& b) {
        return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
    });
    const size_t n = resources.size();
    const auto type_of = [](const resource& r) { return r.type; };
    // The type is part of the key: the same id under two types makes two names.
    const auto name_of = [](const resource& r) { return std::make_pair(r.type, r.id); };
    const size_t types = distinct_count(resources, 0, n, type_of);
    const size_t names = distinct_count(resources, 0, n, name_of);

    // With 1 type, 2 names and 3 resources: names_at is 24, languages_at 24 + 16 + 16 = 56,
    // data_entries_at 56 + 32 + 24 = 112 and data_at 160.
    const size_t names_at = directory_size + directory_entry_size * types;
    const size_t languages_at = names_at + directory_size * types + directory_entry_size * names;
    const size_t data_entries_at = languages_at + directory_size * names + directory_entry_size * n;
    const size_t data_at = align_up(data_entries_at + data_entry_size * n, 8);

    std::string section;
    append_directory(section, types);
    for (size_t i = 0, name_directory = names_at; i < n; i++) {
        if (i > 0 && resources[i].type == resources[i - 1].type) continue;
        size_t end = i;
        while (end < n && resources[end].type == resources[i].type) end++;
        append_entry(section, resources[i].type, IMAGE_RESOURCE_DATA_IS_DIRECTORY | static_cast<uint32_t>(name_directory));
        name_directory += directory_size + directory_entry_size * distinct_count(resources, i, end, name_of);
    }
    for (size_t i = 0, language_directory = languages_at; i < n; i++) {
        if (i > 0 && resources[i].type == resources[i - 1].type) continue;
        size_t end = i;
        while (end < n && resources[end].type == resources[i].type) end++;
        append_directory(section, distinct_count(resources, i, end, name_of));
        for (size_t k = i; k < end; k++) {
            if (k > i && resources[k].id == resources[k - 1].id) continue;
            size_t same = k;
            while (same < end && resources[same].id == resources[k].id) same++;
            append_entry(section, resources[k].id, IMAGE_RESOURCE_DATA_IS_DIRECTORY | static_cast<uint32_t>(language_directory));
            // Resources equal in type, id and language are not merged: each has its own language
            // entry.
            language_directory += directory_size + directory_entry_size * (same - k);
        }
    }
    for (size_t i = 0; i < n; i++) {
        if (i == 0 || name_of(resources[i]) != name_of(resources[i - 1])) {
            size_t same = i;
            while (same < n && name_of(resources[same]) == name_of(resources[i])) same++;
            append_directory(section, same - i);
        }
        // No directory bit here: the offset leads to a data entry, found by index because those
        // follow the sorted order too.
        append_entry(section, resources[i].language, static_cast<uint32_t>(data_entries_at + data_entry_size * i));
    }
    size_t next_data = data_at;
    for (const resource& item : resources) {  // IMAGE_RESOURCE_DATA_ENTRY
        // An address in the image, unlike the directory offsets, which count from the section's
        // start.
        append_u32(section, static_cast<uint32_t>(section_rva + next_data));
        append_u32(section, static_cast<uint32_t>(item.data.size()));
        append_u32(section, 0);  // CodePage
        append_u32(section, 0);  // Reserved
        // Has to round as pad_to does below: 5 bytes at 160 put the next data at 168.
        next_data = align_up(next_data + item.data.size(), 8);
    }
    pad_to(section, 8);
    for (const resource& item : resources) {
        section += item.data;
        pad_to(section, 8);
    }
    return section;
}
