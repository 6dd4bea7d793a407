/*
 * Checks that a file is a Windows DLL of the launcher's architecture that exports run_code, by
 * reading its PE headers straight from the bytes. The main check goes from the DOS header to the
 * PE header, then the section table and export directory, and records the table's place in a
 * shared view that the address lookups depend on. The first mismatch ends the check through fail.
 */
#include "tools/app_dll.h"

#include "tools/failure.h"
#include "tools/file_io.h"

#include <cstdint>
#include <cstring>

const char* arch_name(target_arch arch) { return arch == target_arch::x86 ? "x86" : "x64"; }

namespace {

constexpr uint16_t machine_i386 = 0x014c;
constexpr uint16_t machine_amd64 = 0x8664;
constexpr uint16_t characteristic_dll = 0x2000;

// Holds references, so the file's bytes and path must outlive it. The section fields stay zero
// until the headers are read, and file_offset finds nothing before then.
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
    uint32_t value;
    std::memcpy(&value, pe.bytes.data() + at, 4);
    return value;  // PE fields are little-endian, as is every Linux host this runs on
}

uint16_t read_u16(const pe_view& pe, uint64_t at) {
    if (at + 2 > pe.bytes.size()) not_a_dll(pe.path, "truncated");
    uint16_t value;
    std::memcpy(&value, pe.bytes.data() + at, 2);
    return value;
}

// File offset of a relative virtual address, through the section table.
uint64_t file_offset(const pe_view& pe, uint32_t rva) {
    for (uint16_t i = 0; i < pe.section_count; i++) {
        const uint64_t header = pe.sections_at + 40ull * i;
        const uint32_t virtual_size = read_u32(pe, header + 8);
        const uint32_t virtual_address = read_u32(pe, header + 12);
        const uint32_t raw_size = read_u32(pe, header + 16);
        const uint32_t raw_at = read_u32(pe, header + 20);
        // The larger size counts, so an address in either the file data or the memory range
        // matches. With virtual address 0x2000 and raw data at 0x600, address 0x2010 becomes
        // offset 0x610.
        const uint32_t extent = virtual_size > raw_size ? virtual_size : raw_size;
        if (rva >= virtual_address && rva - virtual_address < extent) return uint64_t(raw_at) + (rva - virtual_address);
    }
    not_a_dll(pe.path, "an address lies outside its sections");
}

bool exports_run_code(const pe_view& pe, uint32_t export_rva) {
    const uint64_t directory = file_offset(pe, export_rva);
    const uint32_t name_count = read_u32(pe, directory + 24);
    const uint64_t names = file_offset(pe, read_u32(pe, directory + 32));
    for (uint32_t i = 0; i < name_count; i++) {
        const uint64_t name = file_offset(pe, read_u32(pe, names + 4ull * i));
        // Nine characters take in the terminating zero, so run_code2 does not match. The offset is
        // checked first because file_offset does not compare its result with the file's size.
        if (name < pe.bytes.size() && std::strncmp(pe.bytes.c_str() + name, "run_code", 9) == 0) return true;
    }
    return false;
}

}  // namespace

void check_app_dll(const std::string& path, target_arch arch) {
    const std::string bytes = read_file(path);
    pe_view pe{bytes, path};
    // 64 bytes are needed for the four-byte field at 60 that locates the PE header.
    if (bytes.size() < 64 || bytes.compare(0, 2, "MZ") != 0) not_a_dll(path, "no MZ header");
    const uint32_t pe_at = read_u32(pe, 60);
    if (read_u32(pe, pe_at) != 0x00004550) not_a_dll(path, "no PE header");
    const uint16_t machine = read_u16(pe, pe_at + 4);
    const uint16_t wanted = arch == target_arch::x86 ? machine_i386 : machine_amd64;
    if (machine != machine_i386 && machine != machine_amd64) not_a_dll(path, "unknown machine type");
    if (machine != wanted) {
        fail(path + " is a " + (machine == machine_i386 ? "32-bit (x86)" : "64-bit (x64)") + " DLL, but the launcher is " +
             arch_name(arch) + "; pass --arch " + (machine == machine_i386 ? "x86" : "x64") + " or rebuild the DLL");
    }
    if (!(read_u16(pe, pe_at + 22) & characteristic_dll)) not_a_dll(path, "it is a program, not a library");
    pe.section_count = read_u16(pe, pe_at + 6);
    const uint16_t optional_size = read_u16(pe, pe_at + 20);
    const uint64_t optional_at = pe_at + 24;
    pe.sections_at = static_cast<uint32_t>(optional_at + optional_size);
    // The data directories start 96 bytes into a 32-bit optional header and 112 into a 64-bit one.
    // Their count is the four bytes before them, and the export directory is the first entry.
    const uint64_t directories_at = optional_at + (arch == target_arch::x86 ? 96 : 112);
    const uint32_t directory_count = read_u32(pe, directories_at - 4);
    const uint32_t export_rva = directory_count > 0 ? read_u32(pe, directories_at) : 0;
    if (export_rva == 0 || !exports_run_code(pe, export_rva)) {
        fail(path + " does not export run_code (on x86, link with -Wl,--kill-at so the export is undecorated)");
    }
}
