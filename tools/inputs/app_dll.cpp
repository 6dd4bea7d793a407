#include "tools/inputs/app_dll.h"

#include "tools/image/pe_layout.h"
#include "tools/platform/bytes.h"
#include "tools/platform/failure.h"
#include "tools/platform/file_io.h"

#include <cstdint>
#include <cstring>

const char* arch_name(target_arch arch) { return arch == target_arch::x86 ? "x86" : "x64"; }

namespace {

struct pe_view {
    const std::string& bytes;
    const std::string& path;
    uint32_t sections_at = 0;
    uint16_t section_count = 0;
};

[[noreturn]] void not_a_dll(const std::string& path, const std::string& why) {
    fail(path + " is not a Windows DLL (" + why + ")");
}

uint32_t read_u32(const pe_view& pe, uint64_t at) {
    if (at + 4 > pe.bytes.size()) not_a_dll(pe.path, "truncated");
    return get_u32(pe.bytes, static_cast<size_t>(at));
}

uint16_t read_u16(const pe_view& pe, uint64_t at) {
    if (at + 2 > pe.bytes.size()) not_a_dll(pe.path, "truncated");
    return get_u16(pe.bytes, static_cast<size_t>(at));
}

// File offset of a relative virtual address, through the section table.
uint64_t file_offset(const pe_view& pe, uint32_t rva) {
    for (uint16_t i = 0; i < pe.section_count; i++) {
        const uint64_t header = pe.sections_at + uint64_t{pe::section_header::size} * i;
        const uint32_t virtual_size = read_u32(pe, header + pe::section_header::VirtualSize);
        const uint32_t virtual_address = read_u32(pe, header + pe::section_header::VirtualAddress);
        const uint32_t raw_size = read_u32(pe, header + pe::section_header::SizeOfRawData);
        const uint32_t raw_at = read_u32(pe, header + pe::section_header::PointerToRawData);
        const uint32_t extent = virtual_size > raw_size ? virtual_size : raw_size;
        if (rva >= virtual_address && rva - virtual_address < extent) return uint64_t(raw_at) + (rva - virtual_address);
    }
    not_a_dll(pe.path, "an address lies outside its sections");
}

bool exports_run_code(const pe_view& pe, uint32_t export_rva) {
    const uint64_t directory = file_offset(pe, export_rva);
    const uint32_t name_count = read_u32(pe, directory + pe::export_directory::NumberOfNames);
    const uint64_t names = file_offset(pe, read_u32(pe, directory + pe::export_directory::AddressOfNames));
    for (uint32_t i = 0; i < name_count; i++) {
        const uint64_t name = file_offset(pe, read_u32(pe, names + 4ull * i));
        if (name < pe.bytes.size() && std::strncmp(pe.bytes.c_str() + name, "run_code", 9) == 0) return true;
    }
    return false;
}

}  // namespace

void check_app_dll(const std::string& path, target_arch arch) {
    const std::string bytes = read_file(path);
    pe_view pe{bytes, path};
    if (bytes.size() < 64 || bytes.compare(0, 2, "MZ") != 0) not_a_dll(path, "no MZ header");
    const uint32_t pe_at = read_u32(pe, pe::e_lfanew);
    if (read_u32(pe, pe_at) != 0x00004550) not_a_dll(path, "no PE header");  // "PE\0\0"
    const uint64_t file_header_at = uint64_t{pe_at} + pe::signature_size;
    const uint16_t machine = read_u16(pe, file_header_at + pe::file_header::Machine);
    const bool x86 = machine == pe::IMAGE_FILE_MACHINE_I386;
    const uint16_t wanted = arch == target_arch::x86 ? pe::IMAGE_FILE_MACHINE_I386 : pe::IMAGE_FILE_MACHINE_AMD64;
    if (!x86 && machine != pe::IMAGE_FILE_MACHINE_AMD64) not_a_dll(path, "unknown machine type");
    if (machine != wanted) {
        fail(path + " is a " + (x86 ? "32-bit (x86)" : "64-bit (x64)") + " DLL, but the launcher is " +
             arch_name(arch) + "; pass --arch " + (x86 ? "x86" : "x64") + " or rebuild the DLL");
    }
    if (!(read_u16(pe, file_header_at + pe::file_header::Characteristics) & pe::IMAGE_FILE_DLL)) {
        not_a_dll(path, "it is a program, not a library");
    }
    pe.section_count = read_u16(pe, file_header_at + pe::file_header::NumberOfSections);
    const uint16_t optional_size = read_u16(pe, file_header_at + pe::file_header::SizeOfOptionalHeader);
    const uint64_t optional_at = file_header_at + pe::file_header::size;
    pe.sections_at = static_cast<uint32_t>(optional_at + optional_size);
    const uint32_t directory_count = read_u32(
        pe, optional_at + (x86 ? pe::optional_header::NumberOfRvaAndSizes32 : pe::optional_header::NumberOfRvaAndSizes64));
    const uint64_t directories_at =
        optional_at + (x86 ? pe::optional_header::DataDirectory32 : pe::optional_header::DataDirectory64) +
        pe::data_directory_size * pe::IMAGE_DIRECTORY_ENTRY_EXPORT;
    const uint32_t export_rva = directory_count > 0 ? read_u32(pe, directories_at) : 0;
    if (export_rva == 0 || !exports_run_code(pe, export_rva)) {
        fail(path + " does not export run_code (on x86, link with -Wl,--kill-at so the export is undecorated)");
    }
}
