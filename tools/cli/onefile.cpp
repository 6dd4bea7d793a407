// onefile: packs an application (a DLL or a program) and its files into one
// launcher executable for Windows, and lists or extracts what such an
// executable holds.
#include "payload/cache/cache_record.h"
#include "tools/archive/list_extract.h"
#include "tools/archive/mapped_payload.h"
#include "tools/archive/payload_writer.h"
#include "tools/cli/command_line.h"
#include "tools/cli/info_command.h"
#include "tools/image/executable_writer.h"
#include "tools/image/launcher_image.h"
#include "tools/image/manifest.h"
#include "tools/image/version_info.h"
#include "tools/inputs/app_dll.h"
#include "tools/inputs/app_id.h"
#include "tools/inputs/app_files.h"
#include "tools/inputs/app_program.h"
#include "tools/inputs/program_face.h"
#include "tools/inputs/program_target.h"
#include "tools/inputs/requested_level.h"
#include "tools/inputs/target_spec.h"
#include "tools/platform/failure.h"
#include "tools/platform/file_io.h"
#include "tools/platform/platform.h"
#include "tools/platform/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace {

// Everything a command needs from its command line, read once and checked
// before any input is read; the commands get this value and nothing else.
struct onefile_options {
    std::string command;
    std::vector<std::string> operands;  // as the command's usage has them
    target_arch arch = target_arch::x86;
    bool arch_given = false;           // --arch; else the application's own
    std::string subsystem;             // "--console", "--windowed", or empty: the default
    int level = default_level;
    int threads = 1;
    std::string output_path;   // payload
    std::string payload_path;  // build --payload
    bool json = false;         // info --json
    executable_order order;    // build
    version_overrides given_texts;  // build: --company, --product, --version as given
    bool target_dir_given = false;  // build: --target-dir
};

// Without --arch, the application's own architecture; a ready payload
// (--payload) keeps the x86 default.
target_arch chosen_arch(const command_line& line) {
    const bool from_application = !has_option(line, "--arch") && !has_option(line, "--payload") &&
                                  (line.operands.size() == 1 || line.operands.size() == 2);
    if (from_application) return examine_application(line.operands[0]).arch;
    const std::string arch = option_or(line, "--arch", "x86");
    if (arch == "x86") return target_arch::x86;
    if (arch == "x64") return target_arch::x64;
    fail("--arch must be x86 or x64, not '" + arch + "'");
}

// The option NAME as a number from LOWEST to HIGHEST, or FALLBACK without it.
int chosen_number(const command_line& line, const char* name, int lowest, int highest, int fallback) {
    const std::string text = option_or(line, name, std::to_string(fallback));
    unsigned long value = 0;
    if (!parse_decimal(text, std::to_string(highest).size(), value) || value < unsigned(lowest) || value > unsigned(highest)) {
        fail(std::string(name) + " must be a number from " + std::to_string(lowest) + " to " + std::to_string(highest) +
             ", not '" + text + "'");
    }
    return static_cast<int>(value);
}

int default_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

std::string output_path(const command_line& line) {
    const std::string output = option_or(line, "-o", "");
    if (output.empty()) fail("'" + line.command + "' needs -o and the file to write");
    return output;
}

void expect_operands(const command_line& line, size_t least, size_t most, const char* shape) {
    if (line.operands.size() < least || line.operands.size() > most) {
        fail("usage: onefile " + line.command + " " + shape + "; see onefile --help");
    }
}

// The DLL's file name without its extension.
std::string default_product(const std::string& dll_path) {
    const size_t name = dll_path.find_last_of(native_separator == '/' ? "/" : "/\\:") + 1;
    const size_t dot = dll_path.rfind('.');
    return dll_path.substr(name, dot == std::string::npos || dot <= name ? std::string::npos : dot - name);
}

payload_layout chosen_layout(const command_line& line) {
    const std::string layout = option_or(line, "--layout", "auto");
    if (layout == "auto") return payload_layout::automatic;
    if (layout == "section") return payload_layout::section;
    if (layout == "appended") return payload_layout::appended;
    fail("--layout must be auto, section or appended, not '" + layout + "'");
}

executable_order build_order(const command_line& line, target_arch arch) {
    const bool from_payload = line.options.count("--payload") != 0;
    if (from_payload) expect_operands(line, 0, 0, "--payload FILE -o OUT.exe [options]");
    else expect_operands(line, 1, 2, "APP.dll [DIR] -o OUT.exe [options]");
    executable_order order;
    order.output_path = output_path(line);
    order.arch = arch;
    // The DLL's name stands in for --product: a name that is no UTF-8 is the
    // file's fault, not the option's.
    std::u16string name;
    if (!from_payload && !has_option(line, "--product") && !utf8_to_utf16(default_product(line.operands[0]), name)) {
        fail("file name " + line.operands[0] + " is not valid UTF-8; rename it or give --product");
    }
    order.texts = {option_or(line, "--company", ""),
                   option_or(line, "--product", from_payload ? "" : default_product(line.operands[0])),
                   option_or(line, "--version", "1.0.0.0")};
    check_build_texts(order.texts);
    // Without --target-dir, a program's default follows from its texts (decide_target_spec).
    order.target_spec = option_or(line, "--target-dir", default_target_spec());
    order.app_id = option_or(line, "--app-id", "");
    if (has_option(line, "--app-id")) check_app_id(order.app_id);
    // Without --execution-level, the application decides (decide_execution_level).
    order.execution_level = option_or(line, "--execution-level", "");
    if (has_option(line, "--execution-level")) check_execution_level(order.execution_level);
    order.icon_path = option_or(line, "--icon", "");
    if (!order.icon_path.empty()) order.icon_bytes = read_icon(order.icon_path);
    order.image_path = launcher_image_path(launcher_images_root(option_or(line, "--launcher-images", ""), arch), arch);
    order.layout = chosen_layout(line);
    order.failure_dialog = has_option(line, "--failure-dialog");
    order.progress = has_option(line, "--progress");
    if (has_option(line, "--keep-versions")) order.keep_versions = chosen_number(line, "--keep-versions", 1, 65535, 0);
    return order;
}

// What the options say over a program's own texts.
version_overrides given_texts(const command_line& line) {
    version_overrides given;
    if (has_option(line, "--company")) given.company = option_or(line, "--company", "");
    if (has_option(line, "--product")) given.product = option_or(line, "--product", "");
    if (has_option(line, "--version")) given.version = option_or(line, "--version", "");
    return given;
}

// --console or --windowed, or empty for the application's default.
std::string chosen_subsystem(const command_line& line) {
    if (has_option(line, "--console") && has_option(line, "--windowed")) {
        fail("--console and --windowed exclude each other; give one of them");
    }
    if (has_option(line, "--console")) return "--console";
    return has_option(line, "--windowed") ? "--windowed" : "";
}

// The checks run in the order each command has always refused in.
onefile_options read_options(const command_line& line) {
    onefile_options options;
    options.command = line.command;
    if (line.command == "list") expect_operands(line, 1, 1, "EXE|PAYLOAD");
    if (line.command == "extract") expect_operands(line, 2, 2, "EXE|PAYLOAD DIR");
    if (line.command == "info") {
        expect_operands(line, 1, 1, "EXE|PAYLOAD [--json]");
        options.json = has_option(line, "--json");
    }
    if (line.command == "payload") {
        expect_operands(line, 1, 2, "APP.dll [DIR] -o FILE");
        options.output_path = output_path(line);
    }
    if (line.command == "build" || line.command == "payload") {
        options.arch = chosen_arch(line);
        options.arch_given = has_option(line, "--arch") || has_option(line, "--payload");
        if (line.command == "build") {
            options.order = build_order(line, options.arch);
            options.given_texts = given_texts(line);
            options.target_dir_given = has_option(line, "--target-dir");
            options.subsystem = chosen_subsystem(line);
        }
        options.level = chosen_number(line, "--level", 1, 22, default_level);
        options.threads = chosen_number(line, "--threads", 1, 256, default_threads());
        options.payload_path = option_or(line, "--payload", "");
        // A ready payload's level is whatever --level says it was packed at;
        // without it, not known.
        const bool level_known = options.payload_path.empty() || has_option(line, "--level");
        options.order.compression_level = level_known ? options.level : 0;
    }
    options.operands = line.operands;
    return options;
}

// APP [DIR]: checked and collected, ready to be compressed. APP is a DLL
// or a program; IMAGE tells which.
std::vector<app_file> application_files(const onefile_options& options, app_image& image) {
    const std::string dir = options.operands.size() > 1 ? options.operands[1] : "";
    std::vector<app_file> files = collect_app_files(options.operands[0], dir);
    image = check_application(options.operands[0], options.arch);
    return files;
}

// A program runs as it was linked, in a console or not; a DLL application
// in a window-less windowed executable, unless the options say otherwise.
// Returns why the executable is a console one, empty when it is windowed.
std::string decide_subsystem(const onefile_options& options, const app_image& image, executable_order& order) {
    std::string why;
    if (options.subsystem == "--console") why = "--console";
    if (options.subsystem.empty() && image.kind == app_kind::program && console_subsystem(image.subsystem)) {
        why = "its program is a console program";
    }
    order.program = image.kind == app_kind::program;
    order.console = !why.empty();
    // A console shows every failure line; the box is for the desktop's users.
    if (order.console && order.failure_dialog) {
        fail("--failure-dialog is for windowed executables, and this one is a console executable (" + why +
             "), which shows its failures in its console; leave out --failure-dialog or pass --windowed");
    }
    return why;
}

// A program runs in a process of its own, started by the launcher, and can be
// no more elevated than the launcher is; an elevated launcher cannot share an
// unelevated console. So the launcher asks what the program asks, and a
// program that names no level runs as the invoker, as Windows would start
// it. A DLL application runs in the launcher's own process and keeps the
// administrator rights its manifest has always asked for. Returns why.
std::string decide_execution_level(const app_image& image, const requested_level& requested, executable_order& order) {
    if (!order.execution_level.empty()) return "";
    if (image.kind == app_kind::dll) {
        order.execution_level = default_execution_level;
        return "a DLL application's default";
    }
    order.execution_level = requested.state == level_request::stated ? requested.level : execution_levels[0];
    if (requested.state == level_request::unreadable) return "the program's manifest is unreadable, so it counts as naming none";
    return "the program's own";
}

// The launcher of a console executable that asks for administrator rights
// starts elevated in a console of its own: the unelevated console it was
// started from returns at once, and its input, output and redirections are
// not the launcher's. highestAvailable does that for an administrator.
void warn_of_elevated_console(const executable_order& order) {
    if (!order.console || order.execution_level == execution_levels[0]) return;
    std::fflush(stdout);  // after the lines it follows, also where both streams go to one file
    std::fprintf(stderr,
                 "onefile: warning: this console executable asks for administrator rights (%s): an unelevated console "
                 "can neither wait for it nor show its output\n",
                 order.execution_level.c_str());
}

// The execution level the executable asks for, and why (LEVEL_WHY; empty
// when --execution-level chose it).
void say_execution_level(const executable_order& order, const std::string& level_why) {
    std::printf("onefile: execution level %s%s\n", order.execution_level.c_str(),
                level_why.empty() ? "" : (": " + level_why).c_str());
    warn_of_elevated_console(order);
}

// One line on what was packed, and where onefile took the architecture from.
void say_what_was_packed(const onefile_options& options, const app_image& image, const std::string& console_why) {
    std::string details;
    if (options.command == "build") details = console_why.empty() ? "windowed, " : "console, ";
    details += arch_name(options.arch);
    if (!options.arch_given) details += std::string(": the ") + (image.kind == app_kind::dll ? "DLL" : "program") + "'s own architecture";
    std::printf("onefile: packed %s as %s (%s)\n", options.operands[0].c_str(), kind_name(image.kind), details.c_str());
}

// --app-id names the process a packed program runs in; a DLL application
// runs in the launcher's own process, which it names itself.
void check_app_id_fits(const executable_order& order, const app_image& image) {
    if (!order.app_id.empty() && image.kind == app_kind::dll) {
        fail("--app-id is for programs; a DLL application sets its own with SetCurrentProcessExplicitAppUserModelID");
    }
}

// The texts as onefile says them: "Company / Product 1.2.3.4".
std::string texts_in_words(const build_texts& texts) {
    return (texts.company.empty() ? "" : texts.company + " / ") + texts.product + " " + texts.version;
}

// A program's executable shows what the program shows: its icon, its
// version resource and the texts it states, each unless an option gives
// its own. Returns the line saying what was taken; empty when nothing was.
std::string take_program_face(const program_face& face, const version_overrides& given, executable_order& order) {
    if (face.has_version) {
        if (!given.company) order.texts.company = face.company;
        if (!given.product && !face.product.empty()) order.texts.product = face.product;
        if (!given.version && !face.version.empty()) order.texts.version = face.version;
        check_build_texts(order.texts);
        order.program_version = program_version_resource(face.version_bytes, face.version_tree, given).data;
    }
    const bool icon = order.icon_path.empty() && !face.icon.empty();
    if (icon) order.program_icon = face.icon;
    if (icon && face.has_version) return "onefile: icon and version from the program: " + texts_in_words(order.texts);
    if (face.has_version) return "onefile: version from the program: " + texts_in_words(order.texts);
    return icon ? "onefile: icon from the program" : "";
}

// Windows keys a program's firewall rules, taskbar pins and settings on its
// path, so a program gets one folder for every start of its product unless
// --target-dir says otherwise. A DLL application extracts afresh each time.
void decide_target_spec(const onefile_options& options, const app_image& image, executable_order& order) {
    if (!options.target_dir_given && image.kind == app_kind::program) {
        order.target_spec = program_target_spec(order.texts, order.execution_level);
    }
}

// Versions are kept beside one another only in a cached folder; a per-run
// one is gone at its run's end.
void check_keep_versions(const executable_order& order) {
    if (order.keep_versions != 0 && !target_spec_is_cached(order.target_spec)) {
        fail("--keep-versions needs a cached --target-dir (one without {PID}, {TIME_US}, {RANDOM} or {TIME}); "
             "a per-run directory never outlives its run");
    }
}

// Warnings go after the lines they follow, also where both streams go to one file.
void warn(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "onefile: warning: %s\n", line.c_str());
}

// A per-run folder is a new path at every start: what Windows keeps for a
// windowed program by its path is lost each time.
void warn_of_a_new_path_at_every_start(const executable_order& order, bool target_dir_given) {
    if (!order.program || order.console || !target_dir_given || target_spec_is_cached(order.target_spec)) return;
    warn("this windowed program gets a new path at every start from its per-run --target-dir, so Windows loses its "
         "firewall rules, taskbar pins and per-application settings; leave --target-dir out for one folder");
}

size_t longest_name(const std::vector<app_file>& files) {
    size_t longest = 0;
    for (const app_file& file : files) longest = std::max(longest, file.name.size());
    return longest;
}

// A cached directory holds the launcher's record of what it extracted
// beside the application's files; a packed file of that name would be lost.
void check_files_beside_record(const std::string& spec, const std::vector<app_file>& files) {
    if (!target_spec_is_cached(spec)) return;
    const std::u16string record(cache_record_name, cache_record_name + sizeof cache_record_name - 1);
    for (const app_file& file : files) {
        if (fold_case(file.name) == fold_case(record)) {
            fail("'" + utf16_to_utf8(file.name) + "' is the name of the record the launcher keeps in a cached "
                 "--target-dir; rename the file");
        }
    }
}

void payload_command(const onefile_options& options) {
    app_image image;
    const std::vector<app_file> files = application_files(options, image);
    produce_output(options.output_path, false,
                   [&](pending_output& out) { write_payload(files, options.level, options.threads, out); });
    say_what_was_packed(options, image, "");
}

// Failure messages quote names and texts as given; a control character in
// one must not break the message's single line.
std::string one_line(const char* message) {
    std::string line;
    for (const char* c = message; *c; c++) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            line += escaped;
        } else {
            line += *c;
        }
    }
    return line;
}

// A ready payload goes in byte for byte, unchecked (tests build bad ones on
// purpose), but what the launcher will refuse is said, as a warning. The
// payload is mapped for it and read a step at a time.
void warn_of_refused_names(const std::string& path) {
    mapped_file payload = map_file(path);
    try {
        const std::string_view bytes(payload.data != nullptr ? payload.data : "", payload.size);
        for (const std::string& refused : names_the_launcher_refuses(bytes, path, true)) {
            std::fprintf(stderr, "onefile: warning: the launcher will refuse to extract %s\n",
                         one_line(refused.c_str()).c_str());
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "onefile: warning: the launcher cannot read this payload: %s\n",
                     one_line(failure.what()).c_str());
    }
    unmap_file(payload);
}

// A ready payload goes into the executable as it is, a piece at a time.
void copy_payload(FILE* payload, const std::string& path, pending_output& output) {
    std::string chunk(1 << 20, '\0');
    for (size_t got; (got = std::fread(&chunk[0], 1, chunk.size(), payload)) > 0;) write_output(output, chunk.data(), got);
    if (std::ferror(payload)) fail("cannot read " + path + ": " + system_error_text());
}

// The most of a ready payload's program that is decoded to read its
// manifest; a larger one counts as having none that can be read.
constexpr uint64_t largest_payload_program = 256 << 20;

// What the ready payload's program asks for in its manifest, read on from
// FILE, its first bytes. A program that cannot be decoded whole still goes
// in as one: the payload is the user's, unchecked.
requested_level payload_program_level(archive_reader& reader, uint64_t size, std::string& file) {
    if (size > largest_payload_program) return {level_request::unreadable, ""};
    try {
        const size_t head = file.size();
        file.resize(static_cast<size_t>(size));
        read_entry_data(reader, &file[head], file.size() - head);
    } catch (const std::exception&) {
        return {level_request::unreadable, ""};
    }
    return read_requested_level(file);
}

// What a ready payload carries first: a program is started as one, and
// REQUESTED is what its manifest asks. Damaged or odd payloads are built all
// the same (unchecked), as DLL applications.
app_image payload_application(const std::string& path, requested_level& requested) {
    struct first_entry_read {};
    app_image image;
    try {
        with_mapped_payload(path, [&](std::string_view, const payload_view& payload) {
            walk_archive(payload, [&](const std::u16string&, uint64_t size, archive_reader& reader) {
                std::string file(static_cast<size_t>(std::min<uint64_t>(size, 64 * 1024)), '\0');
                read_entry_data(reader, &file[0], file.size());
                std::string why;
                if (!read_app_header(file, image, why)) image = app_image{};
                if (image.kind == app_kind::program) requested = payload_program_level(reader, size, file);
                throw first_entry_read{};
            });
        });
    } catch (const first_entry_read&) {
    } catch (const std::exception&) {
        image = app_image{};
    }
    return image;
}

// Windows starts a program by its extension: an executable written as
// "out/tool" is one that a double click or a plain "tool" never runs.
void warn_of_output_name(const std::string& output_path) {
    std::string ending = output_path.size() >= 4 ? output_path.substr(output_path.size() - 4) : "";
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ending != ".exe") {
        std::fprintf(stderr, "onefile: warning: %s does not end in .exe: Windows starts an executable only by that name\n",
                     one_line(output_path.c_str()).c_str());
    }
}

void build_command(const onefile_options& options) {
    const std::string& payload_path = options.payload_path;
    executable_order order = options.order;
    if (!payload_path.empty()) {
        uint64_t size = 0;
        const std::unique_ptr<FILE, int (*)(FILE*)> payload(open_regular_file(payload_path, size), std::fclose);
        if (!payload) fail("cannot read " + payload_path + ": " + system_error_text());
        check_keep_versions(order);
        check_target_spec(order.target_spec, order.texts, 0);
        requested_level requested;
        const app_image image = payload_application(payload_path, requested);
        check_app_id_fits(order, image);
        decide_subsystem(options, image, order);
        const std::string level_why = decide_execution_level(image, requested, order);
        write_executable(order, [&](pending_output& output) { copy_payload(payload.get(), payload_path, output); });
        say_execution_level(order, level_why);
        warn_of_a_new_path_at_every_start(order, options.target_dir_given);
        warn_of_refused_names(payload_path);
        warn_of_output_name(order.output_path);
        return;
    }
    app_image image;
    const std::vector<app_file> files = application_files(options, image);
    check_app_id_fits(order, image);
    const program_face face = image.kind == app_kind::program ? program_face_of(options.operands[0]) : program_face{};
    const std::string taken = take_program_face(face, options.given_texts, order);
    const std::string console_why = decide_subsystem(options, image, order);
    const std::string level_why = decide_execution_level(
        image, image.kind == app_kind::program ? program_requested_level(options.operands[0]) : requested_level{}, order);
    // After the level: a program asking for administrator rights gets a folder of its own.
    decide_target_spec(options, image, order);
    check_keep_versions(order);
    check_files_beside_record(order.target_spec, files);
    check_target_spec(order.target_spec, order.texts, longest_name(files));
    write_executable(order, [&](pending_output& output) { write_payload(files, options.level, options.threads, output); });
    say_what_was_packed(options, image, console_why);
    if (!taken.empty()) std::printf("%s\n", taken.c_str());
    say_execution_level(order, level_why);
    if (!face.unreadable.empty()) warn(face.unreadable);
    warn_of_a_new_path_at_every_start(order, options.target_dir_given);
    warn_of_output_name(order.output_path);
}

// What the command line asked for, in words, for a failure that is no
// refusal: "building OUT.exe", "listing IN.exe".
std::string what_was_done(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    std::string input, output;
    for (int i = 2; i < argc; i++) {
        const std::string word = argv[i];
        if (word == "-o" && i + 1 < argc) output = argv[++i];
        else if (input.empty() && word.compare(0, 1, "-") != 0) input = word;
    }
    if (command == "build") return "building " + (output.empty() ? input : output);
    if (command == "payload") return "writing the payload " + output;
    if (command == "list") return "listing " + input;
    if (command == "extract") return "extracting " + input;
    if (command == "info") return "reading " + input;
    return "reading the command line";
}

void run_command(const onefile_options& options) {
    if (options.command == "build") return build_command(options);
    if (options.command == "payload") return payload_command(options);
    if (options.command == "list") return list_command(options.operands[0]);
    if (options.command == "info") return info_command(options.operands[0], options.json);
    extract_command(options.operands[0], options.operands[1]);
}

bool asks_for_help(const char* word) {
    return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0;
}

}  // namespace

int onefile_main(int argc, char** argv) {
    // "onefile --help", "onefile help", and help after a command ("onefile
    // build --help"), where it stands in place of the command's operands.
    if ((argc == 2 && (asks_for_help(argv[1]) || std::strcmp(argv[1], "help") == 0)) ||
        (argc == 3 && asks_for_help(argv[2]))) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("onefile %s\n", ONEFILE_VERSION);
        return 0;
    }
    // Every failure ends here, in one line. A refusal says what is wrong;
    // anything else (memory that ran out, a fault in onefile itself) says what
    // was being done, never the text of a C++ exception.
    try {
        run_command(read_options(parse_command_line(argc, argv)));
    } catch (const tool_failure& failure) {
        std::fprintf(stderr, "onefile: %s\n", one_line(failure.what()).c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "onefile: out of memory while %s\n", one_line(what_was_done(argc, argv).c_str()).c_str());
        return 1;
    } catch (const std::exception&) {
        std::fprintf(stderr, "onefile: an internal fault stopped %s; please report it with the input\n",
                     one_line(what_was_done(argc, argv).c_str()).c_str());
        return 1;
    }
    return 0;
}
