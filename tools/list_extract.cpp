#include "tools/list_extract.h"

#include "tools/failure.h"
#include "tools/file_io.h"
#include "tools/payload_reader.h"
#include "tools/platform.h"
#include "tools/text.h"

#include <cstdio>
#include <vector>

void list_command(const std::string& input_path) {
    const std::string bytes = read_file(input_path);
    // Printed only once the whole archive has been read: a damaged one lists nothing.
    std::string listing;
    walk_archive(find_payload(bytes, input_path), [&](const std::u16string& name, uint64_t size, archive_reader&) {
        listing += std::to_string(size) + "\t" + utf16_to_utf8(name) + "\n";
    });
    if (std::fwrite(listing.data(), 1, listing.size(), stdout) != listing.size() || std::fflush(stdout) != 0) {
        fail("cannot write the listing");
    }
}

namespace {

// The parts of an archive name, or a failure when the name would place the
// file anywhere but below the extraction directory.
std::vector<std::string> contained_parts(const std::u16string& name) {
    std::vector<std::string> parts;
    const std::string text = utf16_to_utf8(name);
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\\', start);
        const std::string part = text.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find_first_of("/:") != std::string::npos) {
            fail("refusing to extract '" + text + "': the name would leave the target directory");
        }
        parts.push_back(part);
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Creates the directory if needed; an existing symbolic link is not followed.
void enter_directory(const std::string& path) {
    if (!make_directory(path)) fail("cannot extract below " + path + ": " + system_error_text());
}

void extract_entry(const std::string& directory, const std::u16string& name, uint64_t size, archive_reader& reader) {
    const std::vector<std::string> parts = contained_parts(name);
    std::string path = directory;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        path += native_separator + parts[i];
        enter_directory(path);
    }
    produce_output(path + native_separator + parts.back(), false, [&](pending_output& output) {
        std::string chunk(1 << 20, '\0');
        for (uint64_t left = size; left > 0;) {
            const size_t take = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
            read_entry_data(reader, &chunk[0], take);
            write_output(output, chunk.data(), take);
            left -= take;
        }
    });
}

}  // namespace

void extract_command(const std::string& input_path, const std::string& directory) {
    const std::string bytes = read_file(input_path);
    const payload_view payload = find_payload(bytes, input_path);
    // Every name is checked before the first file is written, so a refused
    // archive leaves nothing behind.
    walk_archive(payload, [](const std::u16string& name, uint64_t, archive_reader&) { contained_parts(name); });
    make_directory_tree(directory);
    walk_archive(payload, [&](const std::u16string& name, uint64_t size, archive_reader& reader) {
        extract_entry(directory, name, size, reader);
    });
}
