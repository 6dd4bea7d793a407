// Fuzz target: what `onefile list` and `onefile extract` do with a file from
// anywhere. Find the payload, walk the archive, turn every name into UTF-8
// and read every entry's data. A refusal (tool_failure) is a clean end.
#include "tools/platform/failure.h"
#include "tools/archive/payload_reader.h"
#include "tools/platform/text.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const payload_view payload = find_payload(bytes, "input");
        walk_archive(payload, [](const std::u16string& name, uint64_t entry_size, archive_reader& reader) {
            utf16_to_utf8(name);
            char chunk[4096];
            for (uint64_t left = entry_size; left > 0;) {
                const size_t take = left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk;
                read_entry_data(reader, chunk, take);
                left -= take;
            }
        });
    } catch (const tool_failure&) {
    }
    return 0;
}
