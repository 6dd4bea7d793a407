// Fuzz target: what `onefile info` reads of an executable's own bytes (its
// machine, the build data descriptor and its texts, the manifest's execution
// level), and what `onefile build` reads of a program's manifest, also as a
// manifest's text itself. Those readers trust nothing and refuse nothing:
// they must simply not read outside the input, nor take longer than the
// input is long.
#include "tools/image/executable_reader.h"
#include "tools/inputs/requested_level.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    read_executable_facts(bytes);
    manifest_requested_level(bytes);
    pe_machine(bytes);
    return 0;
}
