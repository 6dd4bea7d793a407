#include "tools/image/executable_writer.h"

#include "payload/build_data.h"
#include "tools/archive/sha256.h"
#include "tools/platform/failure.h"
#include "tools/image/icon_group.h"
#include "tools/image/manifest.h"
#include "tools/image/pe_image.h"
#include "tools/image/pe_layout.h"
#include "tools/image/version_info.h"
#include "tools/platform/bytes.h"

namespace {

constexpr size_t image_page_size = 4096;

// The icon: --icon's, else the program's own, else onefile's. The version
// resource: the program's own as decided for it, else onefile's.
std::vector<resource> resources_of(const executable_order& order) {
    std::vector<resource> resources =
        !order.icon_path.empty() ? icon_resources(order.icon_bytes, order.icon_path)
        : !order.program_icon.empty()
            ? order.program_icon
            : icon_resources(std::string(reinterpret_cast<const char*>(default_icon), default_icon_size), "onefile's icon");
    resources.push_back(order.program_version.empty() ? version_resource(order.texts)
                                                      : resource{RT_VERSION, 1, LANG_EN_US, order.program_version});
    resources.push_back(manifest_resource(order.execution_level));
    return resources;
}

pe_image launcher_image(const executable_order& order) {
    pe_image image = read_pe_image(read_file(order.image_path), order.image_path);
    const uint16_t machine = order.arch == target_arch::x86 ? pe::IMAGE_FILE_MACHINE_I386 : pe::IMAGE_FILE_MACHINE_AMD64;
    if (image.machine != machine) {
        fail(order.image_path + " is not a usable launcher image (it is not " + arch_name(order.arch) +
             "); rebuild it with make");
    }
    return image;
}

void add_resources(pe_image& image, const std::vector<resource>& resources) {
    const uint32_t resources_rva = next_section_rva(image);
    const std::string section = resource_section(resources, resources_rva);
    add_section(image, ".rsrc", section, pe::IMAGE_SCN_CNT_INITIALIZED_DATA | pe::IMAGE_SCN_MEM_READ);
    set_data_directory(image, pe::IMAGE_DIRECTORY_ENTRY_RESOURCE, resources_rva, static_cast<uint32_t>(section.size()));
}

}  // namespace

std::string read_icon(const std::string& path) {
    std::string bytes = read_file(path);
    icon_resources(bytes, path);
    return bytes;
}

// The file: the image with its resources, the build data's texts, the
// payload, the section's padding. Everything but the payload is known before
// the payload is written; the headers, which depend on the payload's size,
// are written again at the end.
void write_executable(const executable_order& order, const std::function<void(pending_output&)>& write_payload) {
    const std::vector<resource> resources = resources_of(order);
    pe_image image = launcher_image(order);
    // The launcher image is linked for the desktop; its start-up runs the
    // same way under either subsystem, which decides only whether the
    // system gives it a console (and a console's caller waits for it).
    if (order.console) put_u16(image.bytes, image.optional_at + pe::optional_header::Subsystem, pe::IMAGE_SUBSYSTEM_WINDOWS_CUI);
    add_resources(image, resources);
    // The payload's section starts on a page of the file as well as of
    // memory, so that a loader can map it straight from the file. Wine reads
    // a section that does not into memory whole, at every process start: a
    // second for each of the parent and the child of a 150 MB application,
    // the most of a cached start.
    pad_to(image.bytes, image_page_size);
    const build_data_start start = lay_out_build_data(image, order.texts, order.target_spec, order.app_id);
    produce_output(order.output_path, true, [&](pending_output& output) {
        write_output(output, image.bytes.data(), image.bytes.size());
        write_output(output, start.texts.data(), start.texts.size());
        pe_sum rest;
        add_to_sum(rest, start.texts.data(), start.texts.size());
        sha256_state identity;
        const uint64_t payload_at = output.written;
        output.observe = [&](const void* data, size_t size) {
            add_to_sum(rest, data, size);
            sha256_add(identity, data, size);
        };
        write_payload(output);
        const std::array<unsigned char, 32> payload_identity = sha256_finish(identity);
        // The padding below belongs to the image's checksum, not the payload's identity.
        output.observe = [&](const void* data, size_t size) { add_to_sum(rest, data, size); };
        const uint64_t payload_size = output.written - payload_at;
        const payload_layout layout = layout_for(order.layout, payload_size);
        if (layout == payload_layout::section) {
            // The section's last file block, filled up.
            const std::string padding((image.file_alignment - payload_size % image.file_alignment) % image.file_alignment, '\0');
            write_output(output, padding.data(), padding.size());
        }
        output.observe = nullptr;
        const uint32_t flags =
            (order.failure_dialog ? BUILD_FLAG_FAILURE_DIALOG : 0) | (order.progress ? BUILD_FLAG_PROGRESS : 0) |
            (order.program ? BUILD_FLAG_PROGRAM : 0);
        stamp_build_data(image, start, payload_size, layout, payload_identity, flags,
                         static_cast<uint32_t>(order.compression_level), static_cast<uint32_t>(order.keep_versions));
        finish_image(image, rest);
        // The digest is part of what the checksum sums.
        stamp_image_digest(image, start);
        finish_image(image, rest);
        rewrite_output_start(output, image.bytes.data(), image.bytes.size());
    });
}
