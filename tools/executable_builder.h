// Builds a launcher executable around a payload: generated build-time data
// and resources, linked with the kit's prebuilt launcher.
#pragma once

#include "tools/build_texts.h"
#include "tools/launcher_kit.h"

#include <string>

struct executable_order {
    std::string scratch;  // private working directory holding the payload as payload.bin
    std::string output_path;
    std::string icon_path;  // empty: the kit's own icon
    build_texts texts;
    launcher_kit kit;
    target_arch arch;
};

void build_executable(const executable_order& order);

// Fails unless PATH is an icon file (.ico) that the resource compiler takes.
void check_icon(const std::string& path);
