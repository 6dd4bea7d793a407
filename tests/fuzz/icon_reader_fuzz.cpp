// Fuzz target: an .ico file given to `onefile build --icon`, turned into the
// icon resources. A refusal (tool_failure) is a clean end; the resources may
// hold no more bytes than the file, whatever its directory claims.
#include "tools/image/icon_group.h"
#include "tools/platform/failure.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string ico(reinterpret_cast<const char*>(data), size);
    try {
        size_t copied = 0;
        for (const resource& icon : icon_resources(ico, "input")) {
            if (icon.type == RT_ICON) copied += icon.data.size();
        }
        if (copied > size) std::abort();
    } catch (const tool_failure&) {
    }
    return 0;
}
