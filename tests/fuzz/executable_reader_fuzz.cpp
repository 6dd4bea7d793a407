// Fuzz target: what `onefile info` reads of an executable's own bytes (its
// machine, the build data descriptor and its texts, the manifest's execution
// level). That reader trusts nothing and refuses nothing: it must simply not
// read outside the input, nor take longer than the input is long.
#include "tools/image/executable_reader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    read_executable_facts(bytes);
    pe_machine(bytes);
    return 0;
}
