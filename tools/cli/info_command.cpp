/*
 * Describes what an executable or a payload file carries, as plain text or JSON. gather reads the
 * executable's facts, walks the archive once and puts what it finds into a payload_info, from
 * which plain_report or json_report builds the whole text. For a payload file, which has no
 * executable facts, the architecture and kind come from the header of the first packed file. What
 * could not be found out stays empty in payload_info; the plain report then says so or leaves the
 * line out, while JSON gives null.
 */
#include "tools/cli/info_command.h"

#include "payload/build_data.h"
#include "tools/archive/mapped_payload.h"
#include "tools/archive/payload_reader.h"
#include "tools/cli/json_writer.h"
#include "tools/image/executable_reader.h"
#include "tools/inputs/app_program.h"
#include "tools/inputs/program_target.h"
#include "tools/inputs/target_spec.h"
#include "tools/platform/text.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, for the frame's window
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// How many of the largest files and folders are shown.
constexpr size_t largest_count = 10;

// SIZE is the length of the entry's data as the archive states it; the data itself is not kept.
struct packed_file {
    std::u16string name;  // as stored: '\' between folders
    uint64_t size;
};

// A running total: largest_folders adds a file to each folder above it, so nested folders count
// the same file more than once and the totals do not add up to the archive.
struct folder_total {
    std::u16string name;
    uint64_t size = 0;
    uint64_t file_count = 0;
};

// Filled by gather and only read afterwards. The file list keeps the archive's order; the two
// largest lists are sorted and shortened copies made from it.
struct payload_info {
    std::string input;
    bool is_executable = false;
    executable_facts facts;       // of the executable; empty for a payload file
    std::string arch;             // of the executable, else of the first packed file; empty if unknown
    std::string application;      // "dll" or "program": what the executable runs, or the first file is; empty if unknown
    std::string subsystem;        // the executable's: "console" or "windowed"; empty for a payload file
    uint64_t payload_size = 0;    // magic, frame and trailer
    uint64_t archive_size = 0;    // the decoded archive: names, sizes, data, end marker
    uint64_t window_size = 0;     // the decoder window the frame asks for
    std::vector<packed_file> files;
    std::vector<packed_file> largest_files;
    std::vector<folder_total> largest_folders;
};

// The archive's bytes for one entry: its name with the terminator, the
// 8-byte size, the data.
uint64_t entry_bytes(const packed_file& file) { return 2 * (file.name.size() + 1) + 8 + file.size; }

// "per-run" or "cached", as the launcher decides it from the template.
std::string target_mode(const executable_facts& facts) {
    return target_spec_is_cached(utf16_to_utf8(facts.target_spec)) ? "cached" : "per-run";
}

// The texts the template reads, as build_texts.
build_texts texts_of(const executable_facts& facts) {
    // The values are matched to build_texts by position: company, product, version. A field moved
    // or added there has to be followed here.
    return {utf16_to_utf8(facts.company), utf16_to_utf8(facts.product), utf16_to_utf8(facts.version)};
}

// Whether the template is the one onefile gives the application without
// --target-dir: for a program, the folder its texts name.
bool default_target(const executable_facts& facts) {
    const std::string spec = utf16_to_utf8(facts.target_spec);
    if (facts.flags & BUILD_FLAG_PROGRAM) {
        // The executable's manifest names the level it asks for; one that
        // names none asks for nothing more than the invoker's rights.
        const bool stated = facts.execution_level.state == level_request::stated;
        // A program's default depends on its texts and its execution level, so it is worked out
        // again from the recorded values and compared as text. A template typed by hand that is
        // equal to it counts as the default too.
        return spec == program_target_spec(texts_of(facts), stated ? facts.execution_level.level : "asInvoker");
    }
    return spec == default_target_spec();
}

// Whether versions can stand side by side: a cached template that names the
// version (or was given --keep-versions); one without it is one folder.
bool keeps_versions(const executable_facts& facts) {
    // A per-run folder is removed after its run, so there are no versions to keep.
    if (target_mode(facts) != "cached") return false;
    std::string spec = utf16_to_utf8(facts.target_spec);
    // Template names match in any case, so the search is done in capitals. The cast to unsigned
    // char is needed because toupper is undefined for the negative values that UTF-8 bytes can
    // have as plain char.
    for (char& c : spec) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The ending "VERSION}" is common to {VERSION}, {FILE_VERSION} and {PRODUCT_VERSION}, so one
    // search finds all three.
    return facts.keep_versions != 0 || spec.find("VERSION}") != std::string::npos;
}

// The mode in words, and why the executable has this template.
std::string target_explained(const executable_facts& facts) {
    std::string words = target_mode(facts) == "cached" ? "cached: one folder at every start"
                                                        : "per-run: a new folder at every start";
    if (default_target(facts)) words += (facts.flags & BUILD_FLAG_PROGRAM) ? "; a program's default" : "; a DLL's default";
    return words;
}

// The template with the texts put in: the path as far as it is known before a start.
std::u16string target_path(const executable_facts& facts) {
    std::u16string path;
    utf8_to_utf16(filled_target_spec(utf16_to_utf8(facts.target_spec), texts_of(facts)), path);
    return path;
}

// How many cached directories of the template a new version leaves.
std::string versions_kept(const executable_facts& facts) {
    // 0 is the recorded form of no limit.
    if (facts.keep_versions == 0) return "all";
    return std::to_string(facts.keep_versions) + ", the most recently used";
}

// Sorts a copy, because the JSON report also lists the files in archive order. The stable sort
// leaves files of equal size in that order, so the same input gives the same report.
std::vector<packed_file> largest_files(const std::vector<packed_file>& files) {
    std::vector<packed_file> sorted = files;
    std::stable_sort(sorted.begin(), sorted.end(), [](const packed_file& a, const packed_file& b) { return a.size > b.size; });
    // The test matters: resize on a shorter list would fill it up with empty entries.
    if (sorted.size() > largest_count) sorted.resize(largest_count);
    return sorted;
}

// Every folder at any depth, with the files below it at any depth.
std::vector<folder_total> largest_folders(const std::vector<packed_file>& files) {
    std::map<std::u16string, folder_total> folders;
    for (const packed_file& file : files) {
        // Each backslash ends the name of one folder above the file: "a\b\c.txt" counts for "a"
        // and for "a\b". A file at the top has no backslash and counts for none.
        for (size_t end = file.name.find(u'\\'); end != std::u16string::npos; end = file.name.find(u'\\', end + 1)) {
            // The first use of a folder creates its total, with size and count at zero.
            folder_total& folder = folders[file.name.substr(0, end)];
            folder.name = file.name.substr(0, end);
            folder.size += file.size;
            folder.file_count++;
        }
    }
    std::vector<folder_total> sorted;
    for (const auto& entry : folders) sorted.push_back(entry.second);
    // The map hands the folders over sorted by name, so folders of equal size stay in name order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const folder_total& a, const folder_total& b) { return a.size > b.size; });
    if (sorted.size() > largest_count) sorted.resize(largest_count);
    return sorted;
}

// The 3 steps over the magic to the frame itself. ZSTD_getFrameHeader gives 0 only when the header
// was read in full; an error or a frame too short for its header is reported as a window of 0.
uint64_t frame_window(const payload_view& payload) {
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, payload.data + 3, payload.frame_length) != 0) return 0;
    return header.windowSize;
}

payload_info gather(const std::string& input_path, std::string_view bytes, const payload_view& payload) {
    payload_info info;
    info.input = input_path;
    info.facts = read_executable_facts(bytes);
    // A machine of 0 marks a file that is not an executable, and the rest of gather depends on
    // this.
    info.is_executable = info.facts.machine != 0;
    info.arch = machine_arch(info.facts.machine);
    // The 3 bytes of the magic come before the frame, and 13 after it: five zero bytes and the
    // 8-byte trailer. For an executable this is the payload's share, not the file's size.
    info.payload_size = 3 + payload.frame_length + 13;
    info.window_size = frame_window(payload);
    uint16_t first_machine = 0;
    app_image image;
    std::string why;
    if (info.is_executable) {
        info.application = (info.facts.flags & BUILD_FLAG_PROGRAM) ? "program" : "dll";
        // The headers are looked for in the first 64 KiB at most; substr simply gives less for a
        // shorter file. If they cannot be read, the subsystem stays empty and is reported as
        // unknown.
        if (read_app_header(bytes.substr(0, 64 * 1024), image, why)) {
            info.subsystem = console_subsystem(image.subsystem) ? "console" : "windowed";
        }
    }
    walk_archive(payload, [&](const std::u16string& name, uint64_t size, archive_reader& reader) {
        // True for the first entry only, as the entry is added to the list further down. Of the
        // other entries no data is asked for, and the walk skips it.
        if (info.files.empty()) {
            // The application's header tells a payload file's architecture and kind.
            std::string head(static_cast<size_t>(std::min<uint64_t>(size, 4096)), '\0');
            read_entry_data(reader, &head[0], head.size());
            first_machine = pe_machine(head);
            // An executable already has its kind from its flags, which are not overruled by the
            // first file.
            if (!info.is_executable && read_app_header(head, image, why)) {
                info.application = image.kind == app_kind::dll ? "dll" : "program";
            }
        }
        info.files.push_back({name, size});
        info.archive_size += entry_bytes(info.files.back());
    });
    // With it the sum equals the archive_size the writer works out, which also starts from these 2
    // bytes.
    info.archive_size += 2;  // the end marker, an empty name
    // Replaces the value set from the executable's machine, which is 0 for a payload file.
    if (!info.is_executable) info.arch = machine_arch(first_machine);
    info.largest_files = largest_files(info.files);
    info.largest_folders = largest_folders(info.files);
    return info;
}

// How many times larger the archive is than its payload: 300 MiB packed into 100 MiB gives 3. The
// payload size is at least 16, from the magic and what follows the frame, so the division is never
// by zero.
double ratio(const payload_info& info) {
    return static_cast<double>(info.archive_size) / static_cast<double>(info.payload_size);
}

// Keeps about three significant digits: 1536 bytes are "1.50 KiB", 20480 are "20.0 KiB" and 300000
// are "293 KiB". Below 1024 the exact count is given.
std::string readable_size(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Stops at the last unit, so still larger sizes show as thousands of TiB instead of running
    // past the array.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        unit++;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

std::string plain_text(const std::u16string& text) { return utf16_to_utf8(text); }

// Three outcomes: a manifest that names no level, one that names it, and one that could not be
// read.
std::string execution_level_text(const requested_level& requested) {
    if (requested.state == level_request::none) return "(none stated)";
    return requested.state == level_request::stated ? requested.level : "(unreadable manifest)";
}

// Pads the label to 17 columns so that the values line up. The longest label in use, "target
// directory", has 16 characters and so keeps one space before its value.
void line(std::string& out, const char* label, const std::string& value) {
    char padded[32];
    std::snprintf(padded, sizeof padded, "%-17s", label);
    out += padded + value + "\n";
}

std::string plain_report(const payload_info& info) {
    std::string out;
    line(out, "file", info.input + (info.is_executable ? " (executable)" : " (payload)"));
    line(out, "architecture", info.arch.empty() ? "unknown (the first file is no x86 or x64 DLL)" : info.arch);
    line(out, "application", info.application == "program" ? "program" : info.application == "dll" ? "DLL" : "unknown");
    // These lines come from the executable's own record and manifest, which a payload file does
    // not have.
    if (info.is_executable) {
        const executable_facts& facts = info.facts;
        line(out, "subsystem", info.subsystem.empty() ? "unknown" : info.subsystem);
        line(out, "execution level", execution_level_text(facts.execution_level));
        line(out, "company", plain_text(facts.company));
        line(out, "product", plain_text(facts.product));
        line(out, "version", plain_text(facts.version));
        line(out, "failure dialog", (facts.flags & BUILD_FLAG_FAILURE_DIALOG) ? "yes" : "no");
        line(out, "progress", (facts.flags & BUILD_FLAG_PROGRESS) ? "yes" : "no");
        if (!facts.app_id.empty()) line(out, "app id", plain_text(facts.app_id));
        line(out, "target directory", plain_text(facts.target_spec) + " (" + target_explained(facts) + ")");
        // Shown only when filling in the texts changed something; otherwise it would repeat the
        // line before it.
        if (target_path(facts) != facts.target_spec) line(out, "target path", plain_text(target_path(facts)));
        if (keeps_versions(facts)) line(out, "versions kept", versions_kept(facts));
    }
    // 0 means that no level was recorded, and the report says so instead of showing a level 0.
    const uint32_t level = info.facts.compression_level;
    line(out, "payload",
         readable_size(info.payload_size) + ", " +
             (level != 0 ? "zstd level " + std::to_string(level) : std::string("level not recorded")) + ", window " +
             readable_size(info.window_size));
    char ratio_text[64];
    std::snprintf(ratio_text, sizeof ratio_text, "ratio %.2f", ratio(info));
    line(out, "archive",
         readable_size(info.archive_size) + " in " + std::to_string(info.files.size()) +
             (info.files.size() == 1 ? " file, " : " files, ") + ratio_text);
    out += "largest files\n";
    for (const packed_file& file : info.largest_files) {
        out += "  " + readable_size(file.size) + "\t" + plain_text(file.name) + "\n";
    }
    out += "largest folders\n";
    // The list is empty exactly when no packed name has a backslash in it.
    if (info.largest_folders.empty()) out += "  (none: every file is at the top)\n";
    for (const folder_total& folder : info.largest_folders) {
        out += "  " + readable_size(folder.size) + "\t" + plain_text(folder.name) + " (" +
               std::to_string(folder.file_count) + (folder.file_count == 1 ? " file)\n" : " files)\n");
    }
    return out;
}

void json_file_list(json_text& json, const char* key, const std::vector<packed_file>& files) {
    json_open_array(json, key);
    for (const packed_file& file : files) {
        json_open_object(json);
        json_add(json, "name", file.name);
        json_add(json, "size", file.size);
        json_close_object(json);
    }
    json_close_array(json);
}

// Writes the key in both cases, so a reader of the JSON finds it whether or not there is a value.
void json_text_or_null(json_text& json, const char* key, bool present, const std::u16string& value) {
    if (present) json_add(json, key, value);
    else json_add_null(json, key);
}

// The set of keys is the same for every input: a value that does not apply becomes null. Sizes are
// exact byte counts here, not the rounded ones of the plain report.
std::string json_report(const payload_info& info) {
    json_text json;
    const executable_facts& facts = info.facts;
    json_open_object(json);
    json_add(json, "kind", info.is_executable ? "executable" : "payload");
    if (info.arch.empty()) json_add_null(json, "arch");
    else json_add(json, "arch", info.arch.c_str());
    if (info.application.empty()) json_add_null(json, "application");
    else json_add(json, "application", info.application.c_str());
    if (info.subsystem.empty()) json_add_null(json, "subsystem");
    else json_add(json, "subsystem", info.subsystem.c_str());
    // An executable without a descriptor has no recorded texts or settings, so these become null
    // and cannot be mistaken for texts that are present but empty.
    const bool texts = info.is_executable && facts.has_descriptor;
    // The level comes from the manifest, so it does not depend on the descriptor. A manifest that
    // names none and one that cannot be read both give null, where the plain report tells them
    // apart.
    if (info.is_executable && facts.execution_level.state == level_request::stated) {
        json_add(json, "execution_level", facts.execution_level.level.c_str());
    } else {
        json_add_null(json, "execution_level");
    }
    json_text_or_null(json, "company", texts, facts.company);
    json_text_or_null(json, "product", texts, facts.product);
    json_text_or_null(json, "version", texts, facts.version);
    if (texts) json_add_bool(json, "failure_dialog", (facts.flags & BUILD_FLAG_FAILURE_DIALOG) != 0);
    else json_add_null(json, "failure_dialog");
    if (texts) json_add_bool(json, "progress", (facts.flags & BUILD_FLAG_PROGRESS) != 0);
    else json_add_null(json, "progress");
    json_text_or_null(json, "target_directory", texts, facts.target_spec);
    if (texts) json_add(json, "target_mode", target_mode(facts).c_str());
    else json_add_null(json, "target_mode");
    if (texts) json_add(json, "keep_versions", uint64_t{facts.keep_versions});
    else json_add_null(json, "keep_versions");
    // The path is worked out before the call even when TEXTS is false and the result is dropped,
    // so target_path has to cope with an empty template.
    json_text_or_null(json, "target_path", texts, target_path(facts));
    if (texts) json_add_bool(json, "target_directory_default", default_target(facts));
    else json_add_null(json, "target_directory_default");
    // Null also when there is a descriptor but no ID was given at the build.
    json_text_or_null(json, "app_id", texts && !facts.app_id.empty(), facts.app_id);
    json_add(json, "payload_size", info.payload_size);
    json_add(json, "archive_size", info.archive_size);
    json_add_number(json, "ratio", ratio(info), 4);
    if (facts.compression_level != 0) json_add(json, "level", uint64_t{facts.compression_level});
    else json_add_null(json, "level");
    json_add(json, "window", info.window_size);
    json_add(json, "file_count", uint64_t{info.files.size()});
    // The complete list, which the plain report does not show; it prints only the largest files.
    json_file_list(json, "files", info.files);
    json_file_list(json, "largest_files", info.largest_files);
    json_open_array(json, "largest_folders");
    // Written out here and not through json_file_list, because a folder also has a file count.
    for (const folder_total& folder : info.largest_folders) {
        json_open_object(json);
        json_add(json, "name", folder.name);
        json_add(json, "size", folder.size);
        json_add(json, "file_count", folder.file_count);
        json_close_object(json);
    }
    json_close_array(json);
    json_close_object(json);
    return json.text + "\n";
}

}  // namespace

// The function passed on refers to this call's arguments, so it may be used only while the call
// lasts. It returns the report as one finished string, after the whole archive has been walked.
void info_command(const std::string& input_path, bool json) {
    print_payload_text(input_path, "report", [&](std::string_view bytes, const payload_view& payload) {
        const payload_info info = gather(input_path, bytes, payload);
        return json ? json_report(info) : plain_report(info);
    });
}
