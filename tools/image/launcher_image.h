// Where onefile finds the launcher image of an architecture:
// ROOT/ARCH/launcher_image/launcher.exe, built once by make for x86 and x64.
// Trees and installs made before that folder had its name hold the image in
// ROOT/ARCH/kit/launcher.exe; onefile still finds it there.
#pragma once

#include "tools/inputs/app_dll.h"

#include <string>

// The root of the launcher images: --launcher-images, else
// ONEFILE_LAUNCHER_IMAGES, else ONEFILE_KITS (its older name), else the
// installed layout beside onefile (BIN/../lib/onefile, or onefile's own folder
// as the Windows archive has it), else the build tree onefile came from.
std::string launcher_images_root(const std::string& option, target_arch arch);

// Fails, saying where it looked, unless ROOT holds the image.
std::string launcher_image_path(const std::string& root, target_arch arch);
