// Where the fields of a PE image sit, named as the format names them. Offsets
// are from the start of the structure they belong to. Only the fields that
// onefile reads or writes are here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pe {

// IMAGE_DOS_HEADER
constexpr size_t e_lfanew = 0x3c;

// "PE\0\0", then IMAGE_FILE_HEADER (20 bytes), then the optional header.
constexpr size_t signature_size = 4;
namespace file_header {
constexpr size_t Machine = 0, NumberOfSections = 2, PointerToSymbolTable = 8, SizeOfOptionalHeader = 16,
                 Characteristics = 18, size = 20;
}
constexpr uint16_t IMAGE_FILE_MACHINE_I386 = 0x014c;
constexpr uint16_t IMAGE_FILE_MACHINE_AMD64 = 0x8664;
constexpr uint16_t IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
constexpr uint16_t IMAGE_FILE_DLL = 0x2000;

// IMAGE_OPTIONAL_HEADER32 and IMAGE_OPTIONAL_HEADER64 agree on these offsets;
// they part at the image base (4 or 8 bytes) and meet again from the
// section alignment to the checksum.
namespace optional_header {
constexpr size_t Magic = 0, SizeOfInitializedData = 8, SectionAlignment = 32, FileAlignment = 36, SizeOfImage = 56,
                 SizeOfHeaders = 60, CheckSum = 64, Subsystem = 68;
constexpr size_t NumberOfRvaAndSizes32 = 92, DataDirectory32 = 96;
constexpr size_t NumberOfRvaAndSizes64 = 108, DataDirectory64 = 112;
}  // namespace optional_header
constexpr uint16_t IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10b;
constexpr uint16_t IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20b;
// What the loader gives a program: a window of its own, or a console.
constexpr uint16_t IMAGE_SUBSYSTEM_WINDOWS_GUI = 2;
constexpr uint16_t IMAGE_SUBSYSTEM_WINDOWS_CUI = 3;

// IMAGE_DATA_DIRECTORY entries: {VirtualAddress, Size}, 8 bytes each.
constexpr size_t data_directory_size = 8;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_SECURITY = 4;

// IMAGE_SECTION_HEADER, 40 bytes each, right after the optional header.
namespace section_header {
constexpr size_t Name = 0, VirtualSize = 8, VirtualAddress = 12, SizeOfRawData = 16, PointerToRawData = 20,
                 Characteristics = 36, size = 40;
}
constexpr size_t IMAGE_SIZEOF_SHORT_NAME = 8;
constexpr uint32_t IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040;
constexpr uint32_t IMAGE_SCN_MEM_READ = 0x40000000;

// IMAGE_EXPORT_DIRECTORY, where the export data directory points.
constexpr unsigned IMAGE_DIRECTORY_ENTRY_EXPORT = 0;
namespace export_directory {
constexpr size_t NumberOfNames = 24, AddressOfNames = 32;
}

// The resource tree: IMAGE_RESOURCE_DIRECTORY (the counts of named entries,
// then of numbered ones, which follow them), 8-byte entries (name or id, then
// the offset of a subdirectory, high bit set, or of an
// IMAGE_RESOURCE_DATA_ENTRY), offsets counted from the tree's start.
namespace resource_directory {
constexpr size_t NumberOfNamedEntries = 12, NumberOfIdEntries = 14, size = 16;
}
constexpr size_t resource_entry_size = 8;
constexpr uint32_t IMAGE_RESOURCE_DATA_IS_DIRECTORY = 0x80000000u;
namespace resource_data_entry {
constexpr size_t OffsetToData = 0, Size = 4, size = 16;
}

}  // namespace pe
