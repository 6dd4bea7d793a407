/*
 * Turns an order into an executable by writing generated sources into the scratch directory and
 * running the kit's tools on them there. The payload and the build texts go through an assembly
 * file, the icon, manifest and version through a resource script, and each becomes an object file.
 * The link step joins both with the launcher library, so it has to come last. Bare file names in
 * the tool commands refer to the scratch directory.
 */
#include "tools/executable_builder.h"

#include "tools/failure.h"
#include "tools/file_io.h"
#include "tools/process_spawn.h"

#include <filesystem>
#include <fstream>

namespace {

void write_text(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    // One check covers a failed open, write and flush, since a stream keeps its error state. Left
    // to the destructor, a failed flush would go unreported.
    if (!file.flush()) fail("cannot write " + path);
}

void copy_into(const std::string& from, const std::string& to) {
    std::error_code error;
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error)) {
        fail("cannot read " + from + ": " + error.message());
    }
}

std::string symbol(const executable_order& order, const std::string& name) {
    // 32-bit Windows C symbols carry a leading underscore.
    return order.arch == target_arch::x86 ? "_" + name : name;
}

std::string define_symbol(const executable_order& order, const std::string& name, int alignment) {
    const std::string label = symbol(order, name);
    return "\t.globl " + label + "\n\t.balign " + std::to_string(alignment) + "\n" + label + ":\n";
}

// payload_bytes, payload_bytes_length and the build texts, in read-only data.
std::string build_data_assembly(const executable_order& order) {
    // The length is taken now, but .incbin reads the file when the assembler runs, so payload.bin
    // must be complete before this call and unchanged until then.
    const uint64_t length = std::filesystem::file_size(order.scratch + "/payload.bin");
    return "\t.section .rdata,\"dr\"\n" +
           define_symbol(order, "payload_bytes", 16) + "\t.incbin \"payload.bin\"\n" +
           define_symbol(order, "payload_bytes_length", 8) + "\t.quad " + std::to_string(length) + "\n" +
           define_symbol(order, "build_company", 2) + utf16_directives(order.texts.company) +
           define_symbol(order, "build_product", 2) + utf16_directives(order.texts.product) +
           define_symbol(order, "build_version", 2) + utf16_directives(order.texts.version);
}

void replace_all(std::string& text, const std::string& placeholder, const std::string& value) {
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // cannot loop forever.
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

std::string resource_script(const executable_order& order) {
    std::string script = read_file(order.kit.directory + "/launcher.rc.in");
    const std::array<unsigned, 4> numbers = parse_version(order.texts.version);
    std::string numeric;
    for (unsigned number : numbers) numeric += (numeric.empty() ? "" : ",") + std::to_string(number);
    replace_all(script, "@ICON_FILE@", "icon.ico");
    replace_all(script, "@MANIFEST_FILE@", "launcher.manifest");
    replace_all(script, "@VERSION_NUMBERS@", numeric);
    replace_all(script, "@VERSION_TEXT@", rc_escaped(order.texts.version));
    replace_all(script, "@COMPANY@", rc_escaped(order.texts.company));
    replace_all(script, "@PRODUCT@", rc_escaped(order.texts.product));
    return script;
}

void compile_resources(const executable_order& order) {
    // The icon gets a fixed name in the scratch directory, the one resource_script fills in, so
    // the user's path never needs escaping for the script.
    copy_into(order.icon_path.empty() ? order.kit.directory + "/onefile.ico" : order.icon_path, order.scratch + "/icon.ico");
    copy_into(order.kit.directory + "/launcher.manifest", order.scratch + "/launcher.manifest");
    write_text(order.scratch + "/resources.rc", resource_script(order));
    // The preprocessor is named outright: windres would otherwise look for a
    // C compiler under its own prefix, which the kit does not promise.
    run_tool({order.kit.windres, "--codepage=65001", "--preprocessor=" + order.kit.cxx, "--preprocessor-arg=-E",
              "--preprocessor-arg=-xc", "--preprocessor-arg=-DRC_INVOKED", "-i", "resources.rc", "-O", "coff", "-o",
              "resources.o"},
             order.scratch);
}

void link_launcher(const executable_order& order, const std::string& output_path) {
    // A linker takes from an archive only the members that resolve a symbol still missing;
    // --whole-archive brings in all of the launcher, and is switched off again before the decoder
    // library. Without the link time in its header, the output does not differ merely because it
    // was linked later.
    run_tool({order.kit.cxx, "-municode", "-mwindows", "-static", "-s", "-Wl,--stack,0x4b4000",
              "-Wl,--no-insert-timestamp", "build_data.o", "resources.o", "-Wl,--whole-archive",
              order.kit.directory + "/liblauncher.a", "-Wl,--no-whole-archive",
              order.kit.directory + "/libzstd_decoder.a", "-lshell32", "-o", output_path},
             order.scratch);
}

}  // namespace

void check_icon(const std::string& path) {
    const std::string bytes = read_file(path);
    const auto u16 = [&](size_t at) { return unsigned(static_cast<unsigned char>(bytes[at])) | unsigned(static_cast<unsigned char>(bytes[at + 1])) << 8; };
    // The size test comes first because u16 reads without a bounds check. After the 6-byte header
    // each image needs a 16-byte entry, so a file with 3 images must have at least 6 + 48 = 54
    // bytes.
    if (bytes.size() < 6 || u16(0) != 0 || u16(2) != 1 || u16(4) == 0 || bytes.size() < 6 + 16 * size_t(u16(4))) {
        fail(path + " is not an icon file (.ico)");
    }
}

void build_executable(const executable_order& order) {
    write_text(order.scratch + "/build_data.s", build_data_assembly(order));
    run_tool({order.kit.cxx, "-c", "build_data.s", "-o", "build_data.o"}, order.scratch);
    compile_resources(order);
    // Linked straight into the output's temporary file, which then takes the
    // output's name: the executable is never copied.
    produce_output(order.output_path, true, [&](pending_output& output) {
        // The linker runs in the scratch directory, where a relative output path would lead to the
        // wrong place.
        link_launcher(order, std::filesystem::absolute(output.temporary_path).string());
    });
}
