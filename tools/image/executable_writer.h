// Writes a launcher executable: the launcher image of the chosen
// architecture, a resource section with the icon, the version resource and
// the manifest, and a read-only section with the build texts and the payload
// (or, for a large payload, the texts alone and the payload after them at
// the end of the file). No other program takes part.
#pragma once

#include "tools/inputs/app_dll.h"
#include "tools/inputs/build_texts.h"
#include "tools/platform/file_io.h"
#include "tools/image/build_data_stamp.h"
#include "tools/image/resource_tree.h"

#include <functional>
#include <string>
#include <vector>

struct executable_order {
    std::string output_path;
    std::string image_path;       // the launcher image (launcher_image.h)
    std::string icon_path;        // empty: the program's icon, else onefile's own
    std::string icon_bytes;       // the .ico file, read once (read_icon)
    std::vector<resource> program_icon;  // the program's icon group and images; empty: none taken
    std::string program_version;  // the version resource taken from the program; empty: onefile's from texts
    std::string execution_level;  // as the manifest names it
    build_texts texts;
    std::string target_spec;      // checked, see target_spec.h
    std::string app_id;           // --app-id; empty: none
    target_arch arch;
    payload_layout layout = payload_layout::automatic;
    bool failure_dialog = false;  // --failure-dialog
    bool progress = false;        // --progress
    bool program = false;         // the first file is a program, not a DLL
    bool console = false;         // a console executable (--console), not a windowed one
    int compression_level = 0;    // what the payload was packed at; 0: not known (--payload)
    int keep_versions = 0;        // --keep-versions; 0: all
};

// WRITE_PAYLOAD writes the payload into the executable as it is made, in
// place: the payload is never held in memory, and the output appears whole
// or not at all.
void write_executable(const executable_order& order, const std::function<void(pending_output&)>& write_payload);

// The bytes of the icon file at PATH; fails unless its images can all be read.
std::string read_icon(const std::string& path);

// onefile's own icon, used without --icon (default_icon.cpp, generated).
extern const unsigned char default_icon[];
extern const size_t default_icon_size;
