// What a built launcher executable says about itself, read back for
// `onefile info`: its architecture, the build data descriptor that onefile
// filled, and the execution level its manifest asks for. Reads any bytes
// without trusting them: a field out of bounds is simply not found, and a
// manifest out of bounds is unreadable.
#pragma once

#include "tools/inputs/requested_level.h"

#include <cstdint>
#include <string>
#include <string_view>

struct executable_facts {
    uint16_t machine = 0;  // IMAGE_FILE_MACHINE_*; 0 when BYTES are no PE image
    bool has_descriptor = false;
    std::u16string company, product, version;
    std::u16string target_spec;      // the --target-dir template
    uint32_t flags = 0;              // BUILD_FLAG_* of payload/build_data.h
    uint32_t compression_level = 0;  // 0: not recorded
    uint32_t keep_versions = 0;      // 0: all
    std::u16string app_id;           // --app-id; empty: none
    requested_level execution_level;
};

executable_facts read_executable_facts(std::string_view bytes);

// "x86", "x64", or empty for any other machine.
const char* machine_arch(uint16_t machine);

// The machine of a PE image's header at the start of BYTES, 0 when there is none.
uint16_t pe_machine(std::string_view bytes);
