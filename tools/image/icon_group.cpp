#include "tools/image/icon_group.h"

#include "tools/platform/failure.h"
#include "tools/platform/bytes.h"

#include <algorithm>
#include <utility>

namespace {

// ICONDIR (6 bytes) and its ICONDIRENTRY array (16 bytes each); the group
// resource copies the entries but ends each with the image's resource id
// (GRPICONDIRENTRY, 14 bytes) instead of its place in the file.
constexpr size_t icondir_size = 6, icondirentry_size = 16;
constexpr size_t bWidth = 0, wPlanes = 4, dwBytesInRes = 8, dwImageOffset = 12;

[[noreturn]] void not_an_icon(const std::string& source, const std::string& why) {
    fail(source + " is not a usable icon file (" + why + "); give a Windows .ico file");
}

// Each image's bytes are copied into a resource of their own, so images
// that share bytes would let a small file ask for any amount of memory; no
// icon writer lays them out that way.
void check_images_apart(const std::string& ico, uint16_t count, const std::string& source) {
    std::vector<std::pair<uint32_t, uint16_t>> starts;  // offset, image number
    for (uint16_t i = 0; i < count; i++) {
        starts.push_back({get_u32(ico, icondir_size + icondirentry_size * i + dwImageOffset), i});
    }
    std::sort(starts.begin(), starts.end());
    uint64_t free_from = icondir_size + icondirentry_size * uint64_t{count};
    for (const auto& start : starts) {
        const uint16_t image = start.second;
        if (start.first < free_from) {
            not_an_icon(source, "image " + std::to_string(image + 1) + " overlaps " +
                                    (start.first < icondir_size + icondirentry_size * uint64_t{count}
                                         ? std::string("the image list")
                                         : "another image"));
        }
        free_from = uint64_t{start.first} + get_u32(ico, icondir_size + icondirentry_size * image + dwBytesInRes);
    }
}

}  // namespace

std::vector<resource> icon_resources(const std::string& ico, const std::string& source) {
    if (ico.size() < icondir_size || get_u16(ico, 0) != 0 || get_u16(ico, 2) != 1) not_an_icon(source, "no icon header");
    const uint16_t count = get_u16(ico, 4);
    if (count == 0) not_an_icon(source, "it holds no images");
    if (ico.size() < icondir_size + icondirentry_size * count) not_an_icon(source, "its image list is cut short");

    for (uint16_t i = 0; i < count; i++) {
        const size_t entry = icondir_size + icondirentry_size * i;
        const uint32_t size = get_u32(ico, entry + dwBytesInRes);
        const uint32_t offset = get_u32(ico, entry + dwImageOffset);
        if (size == 0 || offset > ico.size() || size > ico.size() - offset) {
            not_an_icon(source, "image " + std::to_string(i + 1) + " lies outside the file");
        }
    }
    check_images_apart(ico, count, source);

    std::vector<resource> resources;
    std::string group;
    append_u16(group, 0);  // idReserved
    append_u16(group, 1);  // idType: icon
    append_u16(group, count);
    for (uint16_t i = 0; i < count; i++) {
        const size_t entry = icondir_size + icondirentry_size * i;
        const uint32_t size = get_u32(ico, entry + dwBytesInRes);
        const uint32_t offset = get_u32(ico, entry + dwImageOffset);
        const uint16_t id = static_cast<uint16_t>(i + 1);
        resources.push_back({RT_ICON, id, LANG_EN_US, ico.substr(offset, size)});
        const size_t group_entry = group.size();
        group.append(ico, entry + bWidth, dwImageOffset);  // width to byte count, as in the file
        // An icon has one colour plane; files that leave the count 0 get 1,
        // as the resource compiler gives them.
        if (get_u16(group, group_entry + wPlanes) == 0) put_u16(group, group_entry + wPlanes, 1);
        append_u16(group, id);
    }
    resources.push_back({RT_GROUP_ICON, 1, LANG_EN_US, group});
    return resources;
}
