/*
 * Tells from the PE header whether the application is a DLL or a program, and for which
 * architecture and subsystem. read_app_header is a quick parse of the file's first bytes, and
 * examine_application runs it on a mapped file. check_application builds on that: a DLL goes on to
 * the full check in check_app_dll, while a program is held to the launcher's architecture and to
 * the two subsystems onefile packs.
 */
#include "tools/inputs/app_program.h"

#include "tools/image/pe_layout.h"
#include "tools/inputs/app_dll.h"
#include "tools/platform/failure.h"
#include "tools/platform/file_io.h"
#include "tools/platform/platform.h"


namespace {

// Every header field onefile reads lies in the first few hundred bytes of a
// linker's output; this leaves room for a long DOS stub.
constexpr size_t head_size = 64 * 1024;

// Reads SIZE bytes, at most 4, lowest first, without a bounds check; read_app_header tests the
// size of the head before it calls this.
uint32_t le(std::string_view bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

const char* bits(target_arch arch) { return arch == target_arch::x86 ? "32-bit (x86)" : "64-bit (x64)"; }

}  // namespace

const char* kind_name(app_kind kind) { return kind == app_kind::dll ? "a DLL" : "a program"; }

bool console_subsystem(uint16_t subsystem) { return subsystem == pe::IMAGE_SUBSYSTEM_WINDOWS_CUI; }

bool read_app_header(std::string_view head, app_image& image, std::string& why) {
    if (head.size() < 64 || head.substr(0, 2) != "MZ") {
        why = "no MZ header";
        return false;
    }
    // Kept in 64 bits so that an offset near 4 GiB cannot wrap round to a small one and pass the
    // size test below.
    const uint64_t pe_at = le(head, pe::e_lfanew, 4);
    const uint64_t optional_at = pe_at + pe::signature_size + pe::file_header::size;
    // This one bound covers the fields read below, as Subsystem is the furthest of them. It must
    // come before the signature test, because substr throws when its start lies past the end.
    if (optional_at + pe::optional_header::Subsystem + 2 > head.size() || head.substr(pe_at, 4) != std::string_view("PE\0\0", 4)) {
        why = "no PE header";
        return false;
    }
    const uint64_t file_header_at = pe_at + pe::signature_size;
    const uint16_t machine = static_cast<uint16_t>(le(head, file_header_at + pe::file_header::Machine, 2));
    const uint16_t magic = static_cast<uint16_t>(le(head, optional_at + pe::optional_header::Magic, 2));
    // Machine and magic must agree; an x86 machine with a 64-bit optional header ends up as
    // unknown.
    if (machine == pe::IMAGE_FILE_MACHINE_I386 && magic == pe::IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        image.arch = target_arch::x86;
    } else if (machine == pe::IMAGE_FILE_MACHINE_AMD64 && magic == pe::IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        image.arch = target_arch::x64;
    } else {
        why = "unknown machine type";
        return false;
    }
    const uint16_t characteristics = static_cast<uint16_t>(le(head, file_header_at + pe::file_header::Characteristics, 2));
    const uint16_t optional_size = static_cast<uint16_t>(le(head, file_header_at + pe::file_header::SizeOfOptionalHeader, 2));
    // The bytes of Subsystem may be in the file and still lie beyond the optional header's stated
    // size, where they would belong to something else.
    if (!(characteristics & pe::IMAGE_FILE_EXECUTABLE_IMAGE) || optional_size < pe::optional_header::Subsystem + 2) {
        why = "not a linked image";
        return false;
    }
    image.kind = (characteristics & pe::IMAGE_FILE_DLL) ? app_kind::dll : app_kind::program;
    image.subsystem = static_cast<uint16_t>(le(head, optional_at + pe::optional_header::Subsystem, 2));
    return true;
}

// Mapped as the DLL check maps it: only a regular file, read within its
// real size. What is no DLL or program to this quick look gets the DLL
// check's own refusal, which names the fault as the loader would see it.
app_image examine_application(const std::string& path) {
    mapped_file file = map_file(path);
    const std::string_view bytes(file.data != nullptr ? file.data : "", file.size);
    app_image image;
    std::string why;
    const bool known = read_app_header(bytes.substr(0, head_size), image, why);
    // The view is dead after this; image and why hold their own copies.
    unmap_file(file);
    if (!known) {
        // This normally throws with the detailed reason. The failure after it is for a file that
        // passes the DLL check but not the quick look, such as an x86 DLL whose PE header lies
        // beyond the first 64 KiB.
        check_app_dll(path, target_arch::x86);
        fail(path + " is not a Windows DLL or program (" + why + ")");
    }
    return image;
}

app_image check_application(const std::string& path, target_arch arch) {
    const app_image image = examine_application(path);
    if (image.kind == app_kind::dll) {
        check_app_dll(path, arch);
        return image;
    }
    if (image.arch != arch) {
        fail(path + " is a " + bits(image.arch) + " program, but the launcher is " + arch_name(arch) + "; pass --arch " +
             arch_name(image.arch) + " or leave --arch out");
    }
    if (image.subsystem != pe::IMAGE_SUBSYSTEM_WINDOWS_CUI && image.subsystem != pe::IMAGE_SUBSYSTEM_WINDOWS_GUI) {
        fail(path + " is a program for neither the console nor the desktop (subsystem " +
             std::to_string(image.subsystem) + "); onefile packs console and windowed programs");
    }
    return image;
}

requested_level program_requested_level(const std::string& path) {
    mapped_file file = map_file(path);
    const requested_level requested = read_requested_level(std::string_view(file.data != nullptr ? file.data : "", file.size));
    unmap_file(file);
    return requested;
}
