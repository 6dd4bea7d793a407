#include "tools/inputs/app_files.h"

#include "tools/inputs/entry_names.h"
#include "tools/platform/failure.h"
#include "tools/platform/platform.h"
#include "tools/platform/text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

// Paths go in and out of std::filesystem as UTF-8 (u8path, u8string): on
// Windows a plain string would pass through the ANSI code page.
namespace fs = std::filesystem;

static std::u16string name_part(const std::string& part, const fs::path& where) {
    std::u16string converted;
    if (!utf8_to_utf16(part, converted)) fail("file name " + where.u8string() + " is not valid UTF-8");
    if (converted.find(u'\\') != std::u16string::npos) {
        fail("file name " + where.u8string() + " holds a backslash, which Windows reads as a directory separator");
    }
    return converted;
}

static std::u16string archive_name(const fs::path& relative, const fs::path& where) {
    std::u16string name;
    for (const fs::path& part : relative) {
        if (!name.empty()) name += u'\\';
        name += name_part(part.u8string(), where);
    }
    return name;
}

static app_file app_entry(const std::string& app_path) {
    // Opened, so that the message says why not: missing, a directory, a FIFO, unreadable.
    uint64_t size = 0;
    FILE* file = open_regular_file(app_path, size);
    if (!file) fail("cannot read " + app_path + ": " + system_error_text());
    std::fclose(file);
    const fs::path path = fs::u8path(app_path);
    return {name_part(path.filename().u8string(), path), app_path, size};
}

// Where the application lies below DIR, relative to it, every link and ".."
// resolved; empty when it lies elsewhere.
static fs::path place_below(const fs::path& app, const fs::path& root) {
    std::error_code error;
    const fs::path canonical_app = fs::weakly_canonical(app, error);
    if (error) return {};
    const fs::path canonical_root = fs::weakly_canonical(root, error);
    if (error) return {};
    const fs::path relative = canonical_app.lexically_relative(canonical_root);
    if (relative.empty() || *relative.begin() == "..") return {};
    return relative;
}

static std::vector<app_file> directory_entries(const std::string& dir_path, const std::string& app_path,
                                               std::u16string* app_name) {
    std::error_code error;
    const fs::path root = fs::u8path(dir_path);
    if (!fs::is_directory(root, error)) fail("cannot read directory " + dir_path + ": no such directory");
    std::vector<app_file> files;
    const fs::path app = fs::u8path(app_path);
    const fs::path app_place = place_below(app, root);
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, error);
    if (error) fail("cannot read directory " + dir_path + ": " + error.message());
    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::path path = it->path();
        const bool directory = it->is_directory();
        if (!directory && !it->is_regular_file()) {
            fail(path.u8string() + " is neither a file nor a directory; remove it from the directory");
        }
        if (!directory) {
            const fs::path relative = path.lexically_relative(root);
            // Below DIR, the application is the file at its place; from
            // elsewhere, a file at the top that is the very same file (a
            // hard link, say) is it too. Any other copy is another file.
            const bool app_itself =
                app_place.empty() ? it.depth() == 0 && fs::equivalent(path, app) : relative == app_place;
            std::u16string name = archive_name(relative, path);
            if (app_itself) {
                *app_name = std::move(name);
            } else {
                files.push_back({std::move(name), path.u8string(), it->file_size()});
            }
        }
        // The step enters PATH when it is a directory: a failure then is PATH's.
        it.increment(error);
        if (error) fail("cannot read directory " + (directory ? path.u8string() : dir_path) + ": " + error.message());
    }
    std::sort(files.begin(), files.end(), [](const app_file& a, const app_file& b) { return a.name < b.name; });
    return files;
}

std::vector<app_file> collect_app_files(const std::string& app_path, const std::string& dir_path) {
    std::vector<app_file> files{app_entry(app_path)};
    if (!dir_path.empty()) {
        try {
            for (app_file& file : directory_entries(dir_path, app_path, &files[0].name)) files.push_back(std::move(file));
        } catch (const fs::filesystem_error& failure) {
            const std::string where = failure.path1().empty() ? dir_path : failure.path1().u8string();
            fail("cannot read directory " + dir_path + ": " + failure.code().message() + " at " + where);
        }
    }
    std::vector<std::u16string> names;
    for (const app_file& file : files) {
        const std::string problem = entry_name_problem(file.name);
        if (!problem.empty()) fail("name '" + utf16_to_utf8(file.name) + "' (" + file.path + ") " + problem);
        names.push_back(file.name);
    }
    check_names_distinct(names);
    return files;
}
