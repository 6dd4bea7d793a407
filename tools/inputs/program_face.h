// What a program shows of itself in Explorer, the taskbar and its
// properties: its icon (the first icon group, with the images it names)
// and its version resource with the company, product and version texts.
// A packed program's executable shows the same. The program is outside
// input: nothing it holds stops the build, and a part that cannot be read
// counts as absent.
#pragma once

#include "tools/image/resource_tree.h"
#include "tools/image/version_tree.h"

#include <string>
#include <string_view>
#include <vector>

struct program_face {
    // RT_GROUP_ICON 1 (the program's first group, as it stands) and the
    // RT_ICON images it names, under their own numbers; empty: no icon.
    std::vector<resource> icon;
    bool has_version = false;
    std::string version_bytes;  // the RT_VERSION data as the program holds it
    version_block version_tree;
    // What the version resource states (UTF-8), each empty when it does not:
    // CompanyName and ProductName of its first string table, and FileVersion
    // when onefile's version rule takes it, else the fixed file version.
    std::string company, product, version;
    // Why a part counts as absent, for one warning line; empty when none does.
    std::string unreadable;
};

// Reads IMAGE's resources within IMAGE's bytes; never fails.
program_face read_program_face(std::string_view image);

// The program at PATH, mapped while it is read.
program_face program_face_of(const std::string& path);
