#include "tools/list_extract.h"

#include "tools/entry_names.h"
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

std::vector<std::string> names_the_launcher_refuses(std::string_view bytes, const std::string& source) {
    std::vector<std::string> refused;
    walk_archive(find_payload(bytes, source), [&](const std::u16string& name, uint64_t, archive_reader&) {
        const std::string problem = entry_name_problem(name);
        if (!problem.empty()) refused.push_back("'" + utf16_to_utf8(name) + "': the name " + problem);
    });
    return refused;
}

namespace {

// The parts of an archive name, or a failure for a name the launcher would
// refuse: anything that would place a file outside the extraction directory
// or under another name than the one packed.
std::vector<std::string> contained_parts(const std::u16string& name) {
    const std::string text = utf16_to_utf8(name);
    const std::string problem = entry_name_problem(name);
    if (!problem.empty()) fail("refusing to extract '" + text + "': the name " + problem);
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\\', start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// An extraction in the making. Every file is written beside its final path
// under a temporary name and put in place only once the whole archive has
// been read, so that the archive is decoded once and a refused name or a
// damaged archive still leaves nothing behind.
struct staged_extraction {
    std::vector<std::string> created_directories;  // in the order made
    std::vector<pending_output> files;              // in archive order
};

// Creates the directory if needed; an existing symbolic link is not followed.
void enter_directory(staged_extraction& staged, const std::string& path) {
    if (!make_directory(path, &staged.created_directories)) {
        fail("cannot extract below " + path + ": " + system_error_text());
    }
}

void stage_entry(staged_extraction& staged, const std::string& directory, const std::u16string& name, uint64_t size,
                 archive_reader& reader) {
    const std::vector<std::string> parts = contained_parts(name);
    std::string path = directory;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        path += native_separator + parts[i];
        enter_directory(staged, path);
    }
    staged.files.push_back(begin_output(path + native_separator + parts.back()));
    pending_output& output = staged.files.back();
    static std::string chunk(1 << 20, '\0');
    for (uint64_t left = size; left > 0;) {
        const size_t take = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
        read_entry_data(reader, &chunk[0], take);
        write_output(output, chunk.data(), take);
        left -= take;
    }
    close_output(output, false);
}

void roll_back(staged_extraction& staged) {
    for (pending_output& file : staged.files) discard_output(file);
    for (auto it = staged.created_directories.rbegin(); it != staged.created_directories.rend(); ++it) {
        remove_directory(*it);
    }
}

// The input is mapped, not read: the decoder's window is the only large
// buffer, and the pages of the input go back to the system as it is read.
payload_view find_mapped_payload(const mapped_file& input, const std::string& input_path) {
    payload_view payload = find_payload(std::string_view(input.data, input.size), input_path);
    forget_pages(input.data, input.size);  // the search touched most of it
    payload.mapped = true;
    return payload;
}

}  // namespace

void extract_command(const std::string& input_path, const std::string& directory) {
    mapped_file input = map_file(input_path);
    staged_extraction staged;
    try {
        const payload_view payload = find_mapped_payload(input, input_path);
        make_directory_tree(directory, &staged.created_directories);
        walk_archive(payload, [&](const std::u16string& name, uint64_t size, archive_reader& reader) {
            stage_entry(staged, directory, name, size, reader);
        });
        for (pending_output& file : staged.files) place_output(file);
    } catch (...) {
        roll_back(staged);
        unmap_file(input);
        throw;
    }
    unmap_file(input);
}
