// The launcher's own payload: in the image, where the system mapped it, or
// after the image's last section, read from the launcher's own file.
#include "payload/payload_file.h"

#include "launcher/report.h"
#include "paths/exe_path.h"
#include "payload/build_data.h"
#include "payload/payload_stream.h"

#include <windows.h>
#include <string.h>

// A payload after the last section is read through views of at most this
// size, one at a time: the address space it takes stays the same whatever the
// payload's size, which a 32-bit process needs, and each view spans many
// decoder calls. A multiple of the 64 KiB allocation granularity.
static const unsigned long long payload_view_size = 16ull << 20;

static HANDLE payload_file_handle = INVALID_HANDLE_VALUE;
static HANDLE payload_mapping;
static void* payload_view;
static unsigned long long view_next;  // file offset of the payload's next unmapped byte
static unsigned long long view_end;   // file offset past the payload

static const char read_failure[] = "Error, couldn't read attached data.";

static void unmap_payload_view() {
    if (payload_view != nullptr) UnmapViewOfFile(payload_view);
    payload_view = nullptr;
}

// Maps the next view: it starts on the allocation granularity at or before
// the next byte, as views must.
static bool map_next_view(ZSTD_inBuffer* input) {
    unmap_payload_view();
    if (view_next >= view_end) return false;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const unsigned long long start = view_next - view_next % system.dwAllocationGranularity;
    const unsigned long long rest = view_end - start;
    const unsigned long long length = rest < payload_view_size ? rest : payload_view_size;
    payload_view = MapViewOfFile(payload_mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                 static_cast<DWORD>(start), static_cast<SIZE_T>(length));
    if (payload_view == nullptr) fatal_system_error(read_failure, GetLastError());
    input->src = static_cast<const unsigned char*>(payload_view) + (view_next - start);
    input->size = static_cast<size_t>(start + length - view_next);
    input->pos = 0;
    view_next = start + length;
    return true;
}

static void close_payload_file() {
    unmap_payload_view();
    CloseHandle(payload_mapping);
    CloseHandle(payload_file_handle);
    payload_mapping = nullptr;
    payload_file_handle = INVALID_HANDLE_VALUE;
}

// The fields that say which file an image came from and where its sections
// lie: the file header, the checksum (over the whole file, payload included)
// and the section table. The rest of the headers may differ once mapped
// (the loader writes the base it chose into the image base).
static bool same_image(const unsigned char* file, size_t file_size, const unsigned char* image) {
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    const size_t file_header_at = dos->e_lfanew + 4;
    const size_t checksum_at = reinterpret_cast<const unsigned char*>(&nt->OptionalHeader.CheckSum) - image;
    const size_t sections_at = file_header_at + sizeof(IMAGE_FILE_HEADER) + nt->FileHeader.SizeOfOptionalHeader;
    const size_t sections_end = sections_at + sizeof(IMAGE_SECTION_HEADER) * nt->FileHeader.NumberOfSections;
    return sections_end <= file_size && memcmp(file, image, 2) == 0 &&
           memcmp(file + file_header_at, image + file_header_at, sizeof(IMAGE_FILE_HEADER)) == 0 &&
           memcmp(file + checksum_at, image + checksum_at, 4) == 0 &&
           memcmp(file + sections_at, image + sections_at, sections_end - sections_at) == 0;
}

// Whether the file behind the mapping holds the running image: a file put
// at the launcher's path after it started is not read as its payload.
static bool mapping_holds_running_image() {
    const unsigned char* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr /* this executable */));
    const IMAGE_NT_HEADERS* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    const size_t headers_size = nt->OptionalHeader.SizeOfHeaders;
    const void* headers = MapViewOfFile(payload_mapping, FILE_MAP_READ, 0 /* dwFileOffsetHigh */,
                                        0 /* dwFileOffsetLow */, headers_size);
    if (headers == nullptr) return false;
    const bool same = same_image(static_cast<const unsigned char*>(headers), headers_size, image);
    UnmapViewOfFile(headers);
    return same;
}

void payload_open_file(const wchar_t* path, unsigned long long offset, unsigned long long length) {
    // Shared for reading only: nothing can change the file while it is read.
    payload_file_handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr /* lpSecurityAttributes */, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                                      nullptr /* hTemplateFile */);
    if (payload_file_handle == INVALID_HANDLE_VALUE) fatal_system_error(read_failure, GetLastError());
    LARGE_INTEGER file_size;
    if (!GetFileSizeEx(payload_file_handle, &file_size)) fatal_system_error(read_failure, GetLastError());
    const unsigned long long size = static_cast<unsigned long long>(file_size.QuadPart);
    // A file cut short, or one that is not this executable, holds no payload here.
    if (offset > size || length > size - offset) fatal_error("Error, couldn't find attached data header.");
    payload_mapping = CreateFileMappingW(payload_file_handle, nullptr /* lpFileMappingAttributes */, PAGE_READONLY,
                                         0 /* dwMaximumSizeHigh: the file's */, 0 /* dwMaximumSizeLow */,
                                         nullptr /* lpName */);
    if (payload_mapping == nullptr) fatal_system_error(read_failure, GetLastError());
    if (!mapping_holds_running_image()) fatal_error("Error, couldn't find attached data header.");
    view_next = offset;
    view_end = offset + length;
    ZSTD_inBuffer first = {nullptr, 0, 0};
    if (!map_next_view(&first)) fatal_error("Error, couldn't find attached data header.");
    payload_open_pieces(static_cast<const unsigned char*>(first.src), first.size, map_next_view, close_payload_file);
}

void payload_open() {
    if (payload_file_offset == 0) {
        payload_open_bytes(payload_bytes, payload_bytes_length);
        return;
    }
    payload_open_file(exe_path(false), payload_file_offset, payload_bytes_length);
}
