// Writes a launcher executable: the launcher image of the chosen
// architecture, a read-only section with the payload and the build texts,
// and a resource section with the icon, the version resource and the
// manifest. No other program takes part.
#pragma once

#include "tools/app_dll.h"
#include "tools/build_texts.h"

#include <string>
#include <string_view>

struct executable_order {
    std::string output_path;
    std::string image_path;       // the launcher image (launcher_images.h)
    std::string icon_path;        // empty: onefile's own icon
    std::string execution_level;  // as the manifest names it
    build_texts texts;
    target_arch arch;
    bool failure_dialog = false;  // --failure-dialog
    int compression_level = 0;    // what the payload was packed at; 0: not known (--payload)
};

void write_executable(const executable_order& order, std::string_view payload);

// Fails unless PATH holds an icon file whose images can all be read.
void check_icon(const std::string& path);

// onefile's own icon, used without --icon (default_icon.cpp, generated).
extern const unsigned char default_icon[];
extern const size_t default_icon_size;
