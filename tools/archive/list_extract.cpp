#include "tools/archive/list_extract.h"

#include "tools/archive/mapped_payload.h"
#include "tools/archive/payload_reader.h"
#include "tools/inputs/entry_names.h"
#include "tools/platform/failure.h"
#include "tools/platform/file_io.h"
#include "tools/platform/platform.h"
#include "tools/platform/text.h"

#include <cstdio>
#include <utility>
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
    name_registry names;                            // every name so far, as Windows would store it
    // Files the extraction replaced, moved aside until it is complete:
    // final path -> where it waits.
    std::vector<std::pair<std::string, std::string>> set_aside;
    size_t placed = 0;  // files renamed into place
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
    // Two entries that land on one file: the launcher's CREATE_ALWAYS would
    // silently keep the later one's bytes on Windows; refused here.
    try {
        register_name(staged.names, name);
    } catch (const tool_failure& clash) {
        fail(std::string("refusing to extract: ") + clash.what());
    }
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

// Moves an existing file at FINAL_PATH aside, so that a failure later in
// the placing can put it back.
void set_aside(staged_extraction& staged, const std::string& final_path) {
    if (!is_regular_file(final_path)) return;
    std::string aside;
    FILE* placeholder = create_unique_file(final_path, aside);
    if (!placeholder) fail("cannot extract " + final_path + ": " + system_error_text());
    std::fclose(placeholder);
    if (!replace_file(final_path, aside)) {
        const std::string reason = system_error_text();
        remove_file(aside);
        fail("cannot extract " + final_path + ": " + reason);
    }
    staged.set_aside.push_back({final_path, aside});
}

// Every staged file goes in place; the files they replace go only once all
// are there.
void place_all(staged_extraction& staged) {
    for (pending_output& file : staged.files) {
        set_aside(staged, file.final_path);
        place_output(file);
        staged.placed++;
    }
    for (const auto& replaced : staged.set_aside) remove_file(replaced.second);
    staged.set_aside.clear();
}

void roll_back(staged_extraction& staged) {
    for (size_t i = 0; i < staged.placed; i++) remove_file(staged.files[i].final_path);
    for (auto it = staged.set_aside.rbegin(); it != staged.set_aside.rend(); ++it) replace_file(it->second, it->first);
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
            place_all(staged);
        });
    } catch (...) {
        roll_back(staged);
        throw;
    }
}
