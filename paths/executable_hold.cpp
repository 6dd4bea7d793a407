#include "paths/executable_hold.h"

#include "launcher/report.h"
#include "paths/exe_path.h"
#include "paths/path_read_back.h"
#include "payload/build_data.h"
#include "tools/archive/sha256.h"

#include <stdint.h>
#include <string.h>

// A program put at the launcher's path (the running file renamed aside,
// which Windows allows, and another copied in its place) would otherwise be
// started as the child, or read as the payload, with the parent's rights.
static const char swapped_file[] = "Error, the executable's file is not the program that was started.";

static HANDLE held_executable = INVALID_HANDLE_VALUE;

static const unsigned char* image_base() {
    return reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr /* this executable */));
}

static const IMAGE_NT_HEADERS* own_headers() {
    const unsigned char* base = image_base();
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
}

// Where the file holds what the running image has at ADDRESS; 0 when the
// file holds nothing for it. The running image's own headers say it: they
// are the original's, whatever file is at the path now.
static unsigned long long file_offset_of(const void* address) {
    const IMAGE_NT_HEADERS* nt = own_headers();
    const uintptr_t rva = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(image_base());
    if (rva < nt->OptionalHeader.SizeOfHeaders) return rva;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
        if (rva >= section->VirtualAddress && rva - section->VirtualAddress < section->SizeOfRawData) {
            return section->PointerToRawData + (rva - section->VirtualAddress);
        }
    }
    return 0;
}

unsigned long long own_payload_start() {
    return payload_file_offset != 0 ? payload_file_offset : file_offset_of(payload_bytes);
}

// What signing changes (the checksum, the certificate table's entry) and the
// digest itself count as zeros, as onefile counts them.
struct blank_range {
    unsigned long long at;
    unsigned long long size;
};

static void blank_overlap(unsigned char* chunk, unsigned long long chunk_at, DWORD size, blank_range blank) {
    const unsigned long long start = blank.at > chunk_at ? blank.at : chunk_at;
    const unsigned long long end = blank.at + blank.size < chunk_at + size ? blank.at + blank.size : chunk_at + size;
    if (start < end) memset(chunk + (start - chunk_at), 0, static_cast<size_t>(end - start));
}

bool file_image_digest(HANDLE file, unsigned long long payload_start, unsigned char* digest) {
    const IMAGE_NT_HEADERS* nt = own_headers();
    const unsigned char* base = image_base();
    const blank_range blanks[] = {
        {static_cast<unsigned long long>(reinterpret_cast<const unsigned char*>(&nt->OptionalHeader.CheckSum) - base), 4},
        {static_cast<unsigned long long>(
             reinterpret_cast<const unsigned char*>(&nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY]) -
             base),
         sizeof(IMAGE_DATA_DIRECTORY)},
        {file_offset_of(build_image_digest), IMAGE_DIGEST_SIZE},
    };
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr /* lpNewFilePointer */, FILE_BEGIN)) return false;
    static unsigned char chunk[65536];
    sha256_state hash;
    for (unsigned long long at = 0; at < payload_start;) {
        const unsigned long long left = payload_start - at;
        const DWORD wanted = left < sizeof chunk ? static_cast<DWORD>(left) : static_cast<DWORD>(sizeof chunk);
        DWORD got = 0;
        if (!ReadFile(file, chunk, wanted, &got, nullptr /* lpOverlapped */) || got != wanted) return false;
        for (const blank_range& blank : blanks) blank_overlap(chunk, at, got, blank);
        sha256_add(hash, chunk, got);
        at += got;
    }
    const std::array<unsigned char, 32> value = sha256_finish(hash);
    memcpy(digest, value.data(), IMAGE_DIGEST_SIZE);
    return true;
}

// An image that onefile never packed carries no digest (nor a payload
// identity); its payload is refused as soon as it is read, so nothing can be
// run from such a file.
bool has_image_digest() {
    for (int i = 0; i < IMAGE_DIGEST_SIZE; i++) {
        if (build_image_digest[i] != 0) return true;
    }
    return false;
}

HANDLE open_running_image_file(const wchar_t* path, unsigned long long payload_start) {
    // Shared for reading only: the system lets nobody open the file for
    // writing or deleting (which renaming needs) while this handle is open.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr /* lpSecurityAttributes */, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr /* hTemplateFile */);
    if (file == INVALID_HANDLE_VALUE) {
        fatal_system_error("Error, couldn't open the executable's own file.", GetLastError());
    }
    if (has_image_digest()) {
        unsigned char digest[IMAGE_DIGEST_SIZE];
        if (!file_image_digest(file, payload_start, digest) ||
            memcmp(digest, build_image_digest, IMAGE_DIGEST_SIZE) != 0) {
            fatal_swapped_executable();
        }
    }
    return file;
}

void fatal_swapped_executable() {
    fatal_error(swapped_file);
}

void hold_own_executable() {
    fill_module_path();
    held_executable = open_running_image_file(module_path, own_payload_start());
}

void release_own_executable() {
    if (held_executable != INVALID_HANDLE_VALUE) CloseHandle(held_executable);
    held_executable = INVALID_HANDLE_VALUE;
}

HANDLE own_executable_handle() {
    return held_executable;
}

// Any path the system allows, terminator included: a final path that did not
// fit would leave only the path the process was started by, which may go
// through a link that its owner points elsewhere at any moment.
enum { HELD_PATH_CAPACITY = 32768 };

const wchar_t* held_executable_path() {
    static wchar_t held_path[HELD_PATH_CAPACITY];
    if (held_path[0] != L'\0') return held_path;
    const DWORD length =
        held_executable == INVALID_HANDLE_VALUE ? 0 : final_path_of(held_executable, held_path, HELD_PATH_CAPACITY);
    if (length == 0 || length >= HELD_PATH_CAPACITY) {
        fatal_system_error("Error, couldn't tell where the executable's own file is.",
                           length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    }
    remove_long_path_prefix(held_path);
    if (!path_opens_as_held(held_path, held_executable)) fatal_misread_path(held_path);
    // The child asks for its own path in a buffer of this size.
    if (wcslen(held_path) >= MODULE_PATH_CAPACITY) {
        fatal_path_error("Error, the executable's path '", held_path,
                         "' is too long to start it from: move it to a shorter path.");
    }
    return held_path;
}
