// Fuzz target: the check of the application DLL that `onefile build` and
// `payload` make, for both architectures. A refusal (tool_failure) is a
// clean end; every read must stay inside the input.
#include "tools/inputs/app_dll.h"
#include "tools/platform/failure.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (target_arch arch : {target_arch::x86, target_arch::x64}) {
        try {
            check_app_dll_bytes(bytes, "input", arch);
        } catch (const tool_failure&) {
        }
    }
    return 0;
}
