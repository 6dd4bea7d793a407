/*
 * Decides whether a file is a DLL the launcher can call. The bytes go through read_pe_file, and
 * then the architecture, the DLL flag and the export names are checked in that order, the first
 * mismatch ending in a failure. check_app_dll owns the file mapping around this, while
 * check_app_dll_bytes works on bytes its caller holds.
 */
#include "tools/inputs/app_dll.h"

#include "tools/image/pe_layout.h"
#include "tools/inputs/pe_file.h"
#include "tools/platform/failure.h"
#include "tools/platform/file_io.h"
#include "tools/platform/platform.h"

#include <cstdint>

const char* arch_name(target_arch arch) { return arch == target_arch::x86 ? "x86" : "x64"; }

namespace {

// Does no bounds check: the callers first get a view from pe_bytes_at that is long enough for the
// offsets they read.
uint32_t le32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The export directory's name table, read as the loader's GetProcAddress
// would: every name pointer must lead to a text inside the file. One lookup
// per name, each logarithmic in the sections, so the cost follows the file's
// size whatever counts it claims.
bool exports_run_code(const pe_file& pe) {
    const pe_directory exports = pe_data_directory(pe, pe::IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (exports.rva == 0) return false;
    constexpr uint64_t export_directory_size = 40;
    const std::string_view directory = pe_bytes_at(pe, exports.rva, export_directory_size, "its export table");
    const uint32_t name_count = le32(directory, pe::export_directory::NumberOfNames);
    // The product is taken in 64 bits, since a claimed count of 0x40000000 would wrap to a length
    // of 0 in 32. Once this call returns, the whole table is known to be there, and the loop can
    // read it unchecked.
    const std::string_view names = pe_bytes_at(pe, le32(directory, pe::export_directory::AddressOfNames),
                                               uint64_t{4} * name_count, "its export name table");
    for (uint32_t i = 0; i < name_count; i++) {
        const std::string_view name = pe_text_at(pe, le32(names, 4 * size_t{i}), "export name " + std::to_string(i + 1));
        if (name == "run_code") return true;
    }
    return false;
}

}  // namespace

void check_app_dll_bytes(std::string_view bytes, const std::string& path, target_arch arch) {
    const pe_file pe = read_pe_file(bytes, path, "a Windows DLL");
    const bool x86 = pe.machine == pe::IMAGE_FILE_MACHINE_I386;
    // read_pe_file lets only the x86 and x64 machine types through, so whatever is not x86 here is
    // x64.
    if (x86 != (arch == target_arch::x86)) {
        fail(path + " is a " + (x86 ? "32-bit (x86)" : "64-bit (x64)") + " DLL, but the launcher is " +
             arch_name(arch) + "; pass --arch " + (x86 ? "x86" : "x64") + " or rebuild the DLL");
    }
    if (!(pe.characteristics & pe::IMAGE_FILE_DLL)) refuse_pe_file(pe, "it is a program, not a library");
    if (!exports_run_code(pe)) {
        fail(path + " does not export run_code (on x86, link with -Wl,--kill-at so the export is undecorated)");
    }
}

void check_app_dll(const std::string& path, target_arch arch) {
    mapped_file file = map_file(path);
    try {
        check_app_dll_bytes(std::string_view(file.data != nullptr ? file.data : "", file.size), path, arch);
    } catch (...) {
        unmap_file(file);
        throw;
    }
    unmap_file(file);
}
