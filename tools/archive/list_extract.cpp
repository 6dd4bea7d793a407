#include "tools/archive/list_extract.h"

#include "tools/archive/mapped_payload.h"
#include "tools/archive/payload_reader.h"
#include "tools/inputs/entry_names.h"
#include "tools/platform/failure.h"
#include "tools/platform/file_io.h"
#include "tools/platform/platform.h"
#include "tools/platform/text.h"

#include <vector>

void list_command(const std::string& input_path) {
    print_payload_text(input_path, "listing", [](std::string_view, const payload_view& payload) {
        std::string listing;
        walk_archive(payload, [&](const std::u16string& name, uint64_t size, archive_reader&) {
            listing += std::to_string(size) + "\t" + utf16_to_utf8(name) + "\n";
        });
        return listing;
    });
}

std::vector<std::string> names_the_launcher_refuses(std::string_view bytes, const std::string& source, bool mapped) {
    std::vector<std::string> refused;
    walk_archive(find_payload(bytes, source, mapped), [&](const std::u16string& name, uint64_t, archive_reader&) {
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

}  // namespace

void extract_command(const std::string& input_path, const std::string& directory) {
    staged_extraction staged;
    try {
        with_mapped_payload(input_path, [&](std::string_view, const payload_view& payload) {
            make_directory_tree(directory, &staged.created_directories);
            walk_archive(payload, [&](const std::u16string& name, uint64_t size, archive_reader& reader) {
                stage_entry(staged, directory, name, size, reader);
            });
            for (pending_output& file : staged.files) place_output(file);
        });
    } catch (...) {
        roll_back(staged);
        throw;
    }
}
