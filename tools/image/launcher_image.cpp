#include "tools/image/launcher_image.h"

#include "tools/platform/failure.h"
#include "tools/platform/platform.h"

static const char image_folder[] = "launcher_image";
// The folder's name before it was called after what it holds.
static const char older_image_folder[] = "kit";

static std::string image_in(const std::string& root, target_arch arch, const char* folder) {
    const std::string separator(1, native_separator);
    return root + separator + arch_name(arch) + separator + folder + separator + "launcher.exe";
}

// The image below ROOT, in the current folder or else the older one; empty
// when neither holds a launcher.exe.
static std::string image_below(const std::string& root, target_arch arch) {
    for (const char* folder : {image_folder, older_image_folder}) {
        const std::string image = image_in(root, arch, folder);
        if (is_regular_file(image)) return image;
    }
    return "";
}

std::string launcher_images_root(const std::string& option, target_arch arch) {
    if (!option.empty()) return option;
    for (const char* name : {"ONEFILE_LAUNCHER_IMAGES", "ONEFILE_KITS"}) {
        const std::string variable = environment_value(name);
        if (!variable.empty()) return variable;
    }
    const std::string own = own_directory();
    if (!own.empty()) {
        const std::string separator(1, native_separator);
        for (const std::string& root : {own + separator + ".." + separator + "lib" + separator + "onefile", own}) {
            if (!image_below(root, arch).empty()) return root;
        }
    }
    // A Windows onefile has no build tree to fall back on: its own folder is
    // where the message then says it looked.
    const std::string built_in = ONEFILE_DEFAULT_LAUNCHER_IMAGES;
    return built_in.empty() && !own.empty() ? own : built_in;
}

std::string launcher_image_path(const std::string& root, target_arch arch) {
    const std::string image = image_below(root, arch);
    if (image.empty()) {
        fail("no " + std::string(arch_name(arch)) + " launcher image at " + image_in(root, arch, image_folder) +
             " (build the project with make, install it, or point --launcher-images or ONEFILE_LAUNCHER_IMAGES at"
             " the folder holding " + arch_name(arch) + native_separator + image_folder + ")");
    }
    return image;
}
