// Writes a launcher executable: the launcher image of the chosen
// architecture, a read-only section with the payload and the build texts,
// and a resource section with the icon, the version resource and the
// manifest. No other program takes part.
#pragma once

#include "tools/app_dll.h"
#include "tools/build_texts.h"

#include <cstdint>
#include <string>
#include <string_view>

struct executable_order {
    std::string output_path;
    std::string image_path;       // the launcher image (launcher_images.h)
    std::string icon_path;        // empty: onefile's own icon
    std::string execution_level;  // as the manifest names it
    build_texts texts;
    target_arch arch;
};

// The most payload an x86 executable may carry. A 32-bit process maps the
// whole executable into its 2 GiB of address space, which the system's DLLs,
// the heap and the decoder's window (up to 128 MiB) share. Under 32-bit Wine
// an x86 executable with a 1792 MiB payload still ran; with 1920 MiB the
// decoder found no room for its window. Windows places its DLLs lower in
// that space than Wine does, so the bound keeps well clear of both.
constexpr uint64_t x86_payload_limit = uint64_t{1} << 30;

// Fails when a payload of SIZE bytes is more than ARCH's executables carry.
void check_payload_size(target_arch arch, uint64_t size);

void write_executable(const executable_order& order, std::string_view payload);

// Fails unless PATH holds an icon file whose images can all be read.
void check_icon(const std::string& path);

// onefile's own icon, used without --icon (default_icon.cpp, generated).
extern const unsigned char default_icon[];
extern const size_t default_icon_size;
