// The launcher's own payload: in the image, where the system mapped it, or
// after the image's last section, read from the launcher's own file.
#include "payload/payload_file.h"

#include "launcher/report.h"
#include "paths/executable_hold.h"
#include "paths/exe_path.h"
#include "payload/build_data.h"
#include "payload/payload_stream.h"
#include "tools/archive/sha256.h"

#include <windows.h>
#include <string.h>

// A payload after the last section is read through views of at most this
// size, one at a time: the address space it takes stays the same whatever the
// payload's size, which a 32-bit process needs, and each view spans many
// decoder calls. A multiple of the 64 KiB allocation granularity.
static const unsigned long long payload_view_size = 16ull << 20;

static HANDLE payload_file_handle = INVALID_HANDLE_VALUE;
static bool payload_file_owned;  // opened here, so closed here (not the parent's hold)
static HANDLE payload_mapping;
static void* payload_view;
static unsigned long long view_next;  // file offset of the payload's next unmapped byte
static unsigned long long view_end;   // file offset past the payload

// The image digest proves the file's bytes before the payload only: the
// payload after them is proved by its identity, hashed view by view as the
// decoder leaves each one, and compared once the whole payload was read.
static sha256_state payload_hash;
static const unsigned char* hash_pending;  // the current view's payload bytes, not hashed yet
static size_t hash_pending_size;

static const char read_failure[] = "Error, couldn't read attached data.";

static void hash_current_view() {
    sha256_add(payload_hash, hash_pending, hash_pending_size);
    hash_pending_size = 0;
}

static void unmap_payload_view() {
    if (payload_view != nullptr) UnmapViewOfFile(payload_view);
    payload_view = nullptr;
}

// Maps the next view: it starts on the allocation granularity at or before
// the next byte, as views must.
static bool map_next_view(ZSTD_inBuffer* input) {
    hash_current_view();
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
    hash_pending = static_cast<const unsigned char*>(input->src);
    hash_pending_size = input->size;
    view_next = start + length;
    return true;
}

// A payload read from the file is proved by its identity, over every byte
// to the last: the padding after an archive that ends early included.
static bool payload_identity_matches() {
    hash_current_view();
    const std::array<unsigned char, 32> identity = sha256_finish(payload_hash);
    return memcmp(identity.data(), build_payload_identity, PAYLOAD_IDENTITY_SIZE) == 0;
}

static void close_payload_file() {
    unmap_payload_view();
    CloseHandle(payload_mapping);
    if (payload_file_owned) CloseHandle(payload_file_handle);
    payload_mapping = nullptr;
    payload_file_handle = INVALID_HANDLE_VALUE;
}

static void open_payload_views(HANDLE file, bool owned, unsigned long long offset, unsigned long long length) {
    payload_file_handle = file;
    payload_file_owned = owned;
    LARGE_INTEGER file_size;
    if (!GetFileSizeEx(payload_file_handle, &file_size)) fatal_system_error(read_failure, GetLastError());
    const unsigned long long size = static_cast<unsigned long long>(file_size.QuadPart);
    // A file cut short holds no payload here.
    if (offset > size || length > size - offset) fatal_error("Error, couldn't find attached data header.");
    payload_mapping = CreateFileMappingW(payload_file_handle, nullptr /* lpFileMappingAttributes */, PAGE_READONLY,
                                         0 /* dwMaximumSizeHigh: the file's */, 0 /* dwMaximumSizeLow */,
                                         nullptr /* lpName */);
    if (payload_mapping == nullptr) fatal_system_error(read_failure, GetLastError());
    view_next = offset;
    view_end = offset + length;
    payload_hash = sha256_state();
    hash_pending_size = 0;
    ZSTD_inBuffer first = {nullptr, 0, 0};
    if (!map_next_view(&first)) fatal_error("Error, couldn't find attached data header.");
    payload_open_pieces(static_cast<const unsigned char*>(first.src), first.size, length, map_next_view,
                        close_payload_file);
}

void payload_open_file(const wchar_t* path, unsigned long long offset, unsigned long long length) {
    open_payload_views(open_running_image_file(path, offset), true, offset, length);
}

void payload_open() {
    if (payload_file_offset == 0) {
        payload_open_bytes(payload_bytes, payload_bytes_length);
        return;
    }
    // The parent reads through the handle it holds; the child, which holds
    // none, opens its file the same way.
    if (own_executable_handle() != INVALID_HANDLE_VALUE) {
        open_payload_views(own_executable_handle(), false, payload_file_offset, payload_bytes_length);
        return;
    }
    payload_open_file(exe_path(false), payload_file_offset, payload_bytes_length);
}

bool payload_read_from_file() { return payload_mapping != nullptr; }

bool payload_is_whole() {
    if (!payload_check_end()) return false;
    // The system mapped a payload in the image from the file it started.
    if (!payload_read_from_file()) return true;
    return !has_image_digest() || payload_identity_matches();
}
