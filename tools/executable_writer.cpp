#include "tools/executable_writer.h"

#include "payload/build_data.h"
#include "tools/failure.h"
#include "tools/file_io.h"
#include "tools/pe/build_data_stamp.h"
#include "tools/pe/icon_group.h"
#include "tools/pe/manifest.h"
#include "tools/pe/pe_image.h"
#include "tools/pe/pe_layout.h"
#include "tools/pe/version_info.h"

namespace {

// More than the resources and the alignment of the two added sections take
// unless the icon is unusually large; then the image grows once more.
constexpr size_t resource_room = size_t{4} << 20;

std::vector<resource> resources_of(const executable_order& order) {
    std::vector<resource> resources =
        order.icon_path.empty()
            ? icon_resources(std::string(reinterpret_cast<const char*>(default_icon), default_icon_size), "onefile's icon")
            : icon_resources(read_file(order.icon_path), order.icon_path);
    resources.push_back(version_resource(order.texts));
    resources.push_back(manifest_resource(order.execution_level));
    return resources;
}

}  // namespace

void check_icon(const std::string& path) { icon_resources(read_file(path), path); }

// The most payload an x86 executable may carry. A 32-bit process maps the
// whole executable into its 2 GiB of address space, which the system's DLLs,
// the heap and the decoder's window (up to 128 MiB) share. Under 32-bit Wine
// an x86 executable with a 1792 MiB payload still ran; with 1920 MiB the
// decoder found no room for its window. Windows places its DLLs lower in
// that space than Wine does, so the bound keeps well clear of both.
constexpr uint64_t x86_payload_limit = uint64_t{1} << 30;

// Fails when a payload of SIZE bytes is more than ARCH's executables carry.
static void check_payload_size(target_arch arch, uint64_t size) {
    if (arch != target_arch::x86 || size <= x86_payload_limit) return;
    const uint64_t mib = 1 << 20;
    fail("the payload is " + std::to_string((size + mib - 1) / mib) + " MiB, more than the " +
         std::to_string(x86_payload_limit / mib) +
         " MiB an x86 executable can carry in a 32-bit address space; pack it with --arch x64");
}

void write_executable(const executable_order& order, std::string_view payload) {
    check_payload_size(order.arch, payload.size());
    const std::vector<resource> resources = resources_of(order);
    pe_image image = read_pe_image(read_file(order.image_path), order.image_path);
    const uint16_t machine = order.arch == target_arch::x86 ? pe::IMAGE_FILE_MACHINE_I386 : pe::IMAGE_FILE_MACHINE_AMD64;
    if (image.machine != machine) {
        fail(order.image_path + " is not a usable launcher image (it is not " + arch_name(order.arch) +
             "); rebuild it with make");
    }
    // The image grows by the payload and the resources: room for both up
    // front, so that the payload is not copied again at each growth.
    image.bytes.reserve(image.bytes.size() + payload.size() + resource_room);
    const uint32_t flags = order.failure_dialog ? BUILD_FLAG_FAILURE_DIALOG : 0;
    stamp_build_data(image, payload, order.texts, flags, static_cast<uint32_t>(order.compression_level));
    const uint32_t resources_rva = next_section_rva(image);
    const std::string section = resource_section(resources, resources_rva);
    add_section(image, ".rsrc", section, pe::IMAGE_SCN_CNT_INITIALIZED_DATA | pe::IMAGE_SCN_MEM_READ);
    set_data_directory(image, pe::IMAGE_DIRECTORY_ENTRY_RESOURCE, resources_rva, static_cast<uint32_t>(section.size()));
    finish_image(image);
    produce_output(order.output_path, true, [&](pending_output& output) {
        write_output(output, image.bytes.data(), image.bytes.size());
    });
}
