// Fuzz target: a launcher image as `onefile build` reads and grows it: its
// headers checked, the build data descriptor found, a resource section and
// the build data section added, the descriptor stamped and the header
// fields finished. A refusal (tool_failure) is a clean end.
#include "tools/image/build_data_stamp.h"
#include "tools/image/pe_image.h"
#include "tools/image/pe_layout.h"
#include "tools/platform/failure.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        pe_image image = read_pe_image(std::string(reinterpret_cast<const char*>(data), size), "input");
        add_section(image, ".rsrc", std::string(100, 'r'), pe::IMAGE_SCN_CNT_INITIALIZED_DATA | pe::IMAGE_SCN_MEM_READ);
        const build_data_start start = lay_out_build_data(image, {"company", "product", "1.0.0.0"}, "{TEMP}\\x", "Company.Product");
        stamp_build_data(image, start, 64, payload_layout::section, {}, 0, 19, 0);
        finish_image(image);
    } catch (const tool_failure&) {
    }
    return 0;
}
