// A launcher kit: the prebuilt launcher of one architecture, the zstd
// decoder, the default resources, and the cross tools they were built with.
#pragma once

#include "tools/app_dll.h"

#include <string>

struct launcher_kit {
    std::string directory;
    std::string cxx;      // compiles the generated assembly and links
    std::string windres;  // compiles the resource script
};

// The kits root: --kits, else ONEFILE_KITS, else the build tree onefile came from.
std::string kits_root(const std::string& option);

launcher_kit find_launcher_kit(const std::string& root, target_arch arch);
