/*
 * Finds the launcher kit for one architecture below a root folder and reads which cross tools
 * belong to it. kits_root chooses the root, and find_launcher_kit returns a kit only after its
 * files and its toolchain.txt have passed.
 */
#include "tools/launcher_kit.h"

#include "tools/failure.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

std::string kits_root(const std::string& option) {
    if (!option.empty()) return option;
    // A variable that is set but empty counts as not set.
    const char* variable = std::getenv("ONEFILE_KITS");
    if (variable && *variable) return variable;
    return ONEFILE_DEFAULT_KITS;
}

launcher_kit find_launcher_kit(const std::string& root, target_arch arch) {
    launcher_kit kit;
    // Absolute: the cross tools run in a scratch directory of their own.
    kit.directory = std::filesystem::absolute(root + "/" + arch_name(arch) + "/kit").lexically_normal().string();
    const std::string advice = " (build the project with make, or point --kits or ONEFILE_KITS at the folder holding " +
                               std::string(arch_name(arch)) + "/kit)";
    for (const char* file : {"liblauncher.a", "libzstd_decoder.a", "onefile.ico", "launcher.manifest", "launcher.rc.in"}) {
        if (!std::filesystem::is_regular_file(kit.directory + "/" + file)) {
            fail("no " + std::string(arch_name(arch)) + " launcher kit at " + kit.directory + ": " + file + " is missing" + advice);
        }
    }
    std::ifstream toolchain(kit.directory + "/toolchain.txt");
    std::string arch_line;
    for (std::string line; std::getline(toolchain, line);) {
        // rfind at position 0 tests for a prefix. If a key is repeated, the last line wins.
        if (line.rfind("cxx=", 0) == 0) kit.cxx = line.substr(4);
        if (line.rfind("windres=", 0) == 0) kit.windres = line.substr(8);
        if (line.rfind("arch=", 0) == 0) arch_line = line.substr(5);
    }
    // A toolchain.txt that cannot be opened gives no lines and fails here too. The arch line
    // catches a kit placed under the wrong architecture's folder.
    if (kit.cxx.empty() || kit.windres.empty() || arch_line != arch_name(arch)) {
        fail("the launcher kit at " + kit.directory + " has no valid toolchain.txt" + advice);
    }
    return kit;
}
