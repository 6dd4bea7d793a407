// What the application is: a DLL that exports run_code, or a program (an
// executable the launcher starts as it is). Told apart by the PE header.
#pragma once

#include "tools/inputs/app_dll.h"
#include "tools/inputs/requested_level.h"

#include <cstdint>
#include <string>
#include <string_view>

enum class app_kind { dll, program };

struct app_image {
    app_kind kind = app_kind::dll;
    target_arch arch = target_arch::x86;
    uint16_t subsystem = 0;  // IMAGE_SUBSYSTEM_* of the optional header
};

// The header at the start of HEAD (the file's first bytes): false, with WHY
// set, unless it is an x86 or x64 PE image, DLL or program.
bool read_app_header(std::string_view head, app_image& image, std::string& why);

// PATH's header read; fails unless it is a DLL or a program of x86 or x64.
app_image examine_application(const std::string& path);

// Fails unless PATH is an application for ARCH: a DLL that exports run_code
// (check_app_dll), or a program of ARCH for the console or the desktop.
app_image check_application(const std::string& path, target_arch arch);

// "a DLL" or "a program".
const char* kind_name(app_kind kind);

// Whether a program of SUBSYSTEM runs in a console.
bool console_subsystem(uint16_t subsystem);

// The execution level the program at PATH asks for in its own manifest;
// never fails on what the file holds.
requested_level program_requested_level(const std::string& path);
