/*
 * Lends a mapped input and its payload to a callback, and builds on that to print text about them.
 * Both views point into the mapping, so a callback must not keep them after it returns.
 */
#include "tools/archive/mapped_payload.h"

#include "tools/platform/failure.h"
#include "tools/platform/file_io.h"
#include "tools/platform/platform.h"

#include <cstdio>

void with_mapped_payload(const std::string& input_path,
                         const std::function<void(std::string_view input, const payload_view& payload)>& use) {
    mapped_file input = map_file(input_path);
    try {
        const std::string_view bytes(input.data != nullptr ? input.data : "", input.size);
        use(bytes, find_payload(bytes, input_path, true));
    } catch (...) {
        unmap_file(input);
        throw;
    }
    unmap_file(input);
}

void print_payload_text(const std::string& input_path, const std::string& what,
                        const std::function<std::string(std::string_view input, const payload_view& payload)>& describe) {
    std::string text;
    with_mapped_payload(input_path, [&](std::string_view input, const payload_view& payload) {
        text = describe(input, payload);
    });
    // The flush is checked too, since fwrite may only fill the buffer and a full disk would show
    // up later.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        fail("cannot write the " + what);
    }
}
