// Where onefile finds the launcher image of an architecture:
// ROOT/ARCH/kit/launcher.exe, built once by make for x86 and x64.
#pragma once

#include "tools/inputs/app_dll.h"

#include <string>

// The kits root: --kits, else ONEFILE_KITS, else the installed layout beside
// onefile (BIN/../lib/onefile, or onefile's own folder as the Windows
// archive has it), else the build tree onefile came from.
std::string kits_root(const std::string& option, target_arch arch);

// Fails, saying where it looked, unless ROOT holds the image.
std::string launcher_image_path(const std::string& root, target_arch arch);
