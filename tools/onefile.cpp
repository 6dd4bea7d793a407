// onefile: packs an application DLL and its files into one launcher
// executable for Windows, and lists or extracts what such an executable holds.
#include "tools/app_dll.h"
#include "tools/app_files.h"
#include "tools/command_line.h"
#include "tools/executable_writer.h"
#include "tools/failure.h"
#include "tools/file_io.h"
#include "tools/info_command.h"
#include "tools/launcher_kit.h"
#include "tools/list_extract.h"
#include "tools/payload_writer.h"
#include "tools/pe/manifest.h"
#include "tools/platform.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

target_arch chosen_arch(const command_line& line) {
    const std::string arch = option_or(line, "--arch", "x86");
    if (arch == "x86") return target_arch::x86;
    if (arch == "x64") return target_arch::x64;
    fail("--arch must be x86 or x64, not '" + arch + "'");
}

// The digit and length tests run before stoi, so it can neither throw nor overflow. Text that
// fails them becomes 0, which the range check refuses: "-1" and "007" both end that way, while
// "07" is read as 7.
int chosen_level(const command_line& line) {
    const std::string text = option_or(line, "--level", std::to_string(default_level));
    const bool digits = !text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos;
    const int level = digits ? std::stoi(text) : 0;
    if (level < 1 || level > 22) fail("--level must be a number from 1 to 22, not '" + text + "'");
    return level;
}

int chosen_threads(const command_line& line) {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is not known; one thread is used then. The
    // default passes through the same parsing as a typed value.
    const std::string text = option_or(line, "--threads", std::to_string(cores > 0 ? cores : 1));
    const bool digits = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    const int threads = digits ? std::stoi(text) : 0;
    if (threads < 1 || threads > 256) fail("--threads must be a number from 1 to 256, not '" + text + "'");
    return threads;
}

std::string output_path(const command_line& line) {
    const std::string output = option_or(line, "-o", "");
    // A missing -o and an empty one look the same here, and both are refused.
    if (output.empty()) fail("'" + line.command + "' needs -o and the file to write");
    return output;
}

void expect_operands(const command_line& line, size_t least, size_t most, const char* shape) {
    if (line.operands.size() < least || line.operands.size() > most) {
        fail("usage: onefile " + line.command + " " + shape + "; see onefile --help");
    }
}

// APP.dll [DIR]: checked and collected, ready to be compressed.
std::vector<app_file> application_files(const command_line& line, target_arch arch) {
    // operands[0] is read without a test, so the caller must have run expect_operands with a
    // minimum of one first.
    const std::string dir = line.operands.size() > 1 ? line.operands[1] : "";
    std::vector<app_file> files = collect_app_files(line.operands[0], dir);
    check_app_dll(line.operands[0], arch);
    return files;
}

// The output path, architecture, level and thread count are all settled before application_files
// does its work, so a mistyped option fails quickly. The payload is then written straight into the
// pending output that produce_output hands to the callback.
void payload_command(const command_line& line) {
    expect_operands(line, 1, 2, "APP.dll [DIR] -o FILE");
    const std::string output = output_path(line);
    const target_arch arch = chosen_arch(line);
    const int level = chosen_level(line);  // a bad option is refused before the files are read
    const int threads = chosen_threads(line);
    const std::vector<app_file> files = application_files(line, arch);
    produce_output(output, false, [&](pending_output& out) { write_payload(files, level, threads, out); });
}

// The DLL's file name without its extension.
std::string default_product(const std::string& dll_path) {
    // Without a separator find_last_of returns npos, and adding 1 wraps it to 0, the start of the
    // path. Windows paths also split at ':', so that "C:app.dll" gives "app".
    const size_t name = dll_path.find_last_of(native_separator == '/' ? "/" : "/\\:") + 1;
    // For "bin/App.Core.dll" the name starts at 4 and the last dot is at 12, which gives
    // "App.Core". A dot at or before the name's start is no extension: "v1.2/app" gives "app", and
    // ".dll" stays whole.
    const size_t dot = dll_path.rfind('.');
    return dll_path.substr(name, dot == std::string::npos || dot <= name ? std::string::npos : dot - name);
}

// Gathers and checks what the executable needs apart from its payload. compression_level is left
// for build_command to set, since its meaning depends on where the payload comes from.
executable_order build_order(const command_line& line, target_arch arch) {
    const bool from_payload = line.options.count("--payload") != 0;
    if (from_payload) expect_operands(line, 0, 0, "--payload FILE -o OUT.exe [options]");
    else expect_operands(line, 1, 2, "APP.dll [DIR] -o OUT.exe [options]");
    executable_order order;
    order.output_path = output_path(line);
    order.arch = arch;
    // The product defaults to the DLL's name; with --payload there is no DLL operand to take it
    // from, so it stays empty.
    order.texts = {option_or(line, "--company", ""),
                   option_or(line, "--product", from_payload ? "" : default_product(line.operands[0])),
                   option_or(line, "--version", "1.0.0.0")};
    check_build_texts(order.texts);
    order.execution_level = option_or(line, "--execution-level", default_execution_level);
    check_execution_level(order.execution_level);
    order.icon_path = option_or(line, "--icon", "");
    if (!order.icon_path.empty()) check_icon(order.icon_path);
    order.image_path = launcher_image_path(kits_root(option_or(line, "--kits", ""), arch), arch);
    order.failure_dialog = has_option(line, "--failure-dialog");
    return order;
}

// Takes one of two ways to a payload: map a ready one, or collect the application's files and
// compress them in memory. Both end in write_executable with the same kind of order, and the
// options are checked before either begins.
void build_command(const command_line& line) {
    const target_arch arch = chosen_arch(line);
    executable_order order = build_order(line, arch);
    const int level = chosen_level(line);  // a bad option is refused before anything is read
    const int threads = chosen_threads(line);
    const std::string payload_path = option_or(line, "--payload", "");
    if (!payload_path.empty()) {
        // A ready payload's level is whatever --level says it was packed at;
        // without it, not known.
        order.compression_level = has_option(line, "--level") ? level : 0;
        // Mapped, not read: write_executable refuses a payload too large
        // before touching its bytes, and copies them once, into the image.
        mapped_file payload = map_file(payload_path);
        // A null data pointer is replaced by an empty text, so write_executable always gets a view
        // with a valid pointer.
        write_executable(order, std::string_view(payload.data != nullptr ? payload.data : "", payload.size));
        unmap_file(payload);
        return;
    }
    const std::vector<app_file> files = application_files(line, arch);
    order.compression_level = level;
    write_executable(order, produce_in_memory(order.output_path, [&](pending_output& output) {
                         write_payload(files, level, threads, output);
                     }));
}

// Each command checks its operand count before indexing operands. The last branch tests no name:
// whatever is not build, payload, info or list runs as extract, so a new command needs its own
// test above it.
void run_command(const command_line& line) {
    if (line.command == "build") return build_command(line);
    if (line.command == "payload") return payload_command(line);
    if (line.command == "info") {
        expect_operands(line, 1, 1, "EXE|PAYLOAD [--json]");
        return info_command(line.operands[0], has_option(line, "--json"));
    }
    if (line.command == "list") {
        expect_operands(line, 1, 1, "EXE|PAYLOAD");
        return list_command(line.operands[0]);
    }
    expect_operands(line, 2, 2, "EXE|PAYLOAD DIR");
    extract_command(line.operands[0], line.operands[1]);
}

// Failure messages quote names and texts as given; a control character in
// one must not break the message's single line.
std::string one_line(const char* message) {
    std::string line;
    for (const char* c = message; *c; c++) {
        // The unsigned cast matters where char is signed: bytes from 0x80 up would be negative,
        // fall below 0x20 and be escaped, breaking UTF-8 names. As it is, only control characters
        // change, a newline becoming the four characters \x0a.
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

}  // namespace

// Help is recognised only as the sole argument. Errors thrown while parsing or running a command
// meet in the one handler, which prints a single line to stderr and returns 1, so stdout carries
// no error text.
int onefile_main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                      std::strcmp(argv[1], "help") == 0)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    try {
        run_command(parse_command_line(argc, argv));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "onefile: %s\n", one_line(failure.what()).c_str());
        return 1;
    }
    return 0;
}
