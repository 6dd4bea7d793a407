#include "tools/image/launcher_image.h"

#include "tools/platform/failure.h"
#include "tools/platform/platform.h"

static std::string image_below(const std::string& root, target_arch arch) {
    const std::string separator(1, native_separator);
    return root + separator + arch_name(arch) + separator + "kit" + separator + "launcher.exe";
}

std::string kits_root(const std::string& option, target_arch arch) {
    if (!option.empty()) return option;
    const std::string variable = environment_value("ONEFILE_KITS");
    if (!variable.empty()) return variable;
    const std::string own = own_directory();
    if (!own.empty()) {
        const std::string separator(1, native_separator);
        for (const std::string& root : {own + separator + ".." + separator + "lib" + separator + "onefile", own}) {
            if (is_regular_file(image_below(root, arch))) return root;
        }
    }
    // A Windows onefile has no build tree to fall back on: its own folder is
    // where the message then says it looked.
    const std::string built_in = ONEFILE_DEFAULT_KITS;
    return built_in.empty() && !own.empty() ? own : built_in;
}

std::string launcher_image_path(const std::string& root, target_arch arch) {
    const std::string image = image_below(root, arch);
    if (!is_regular_file(image)) {
        fail("no " + std::string(arch_name(arch)) + " launcher image at " + image +
             " (build the project with make, install it, or point --kits or ONEFILE_KITS at the folder holding " +
             arch_name(arch) + native_separator + "kit)");
    }
    return image;
}
