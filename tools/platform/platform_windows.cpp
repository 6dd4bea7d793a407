// Windows side of platform.h: UTF-8 in the rest of onefile, UTF-16 at every
// system call, so that any file name Windows can hold works.
#include "tools/platform/platform.h"
#include "tools/platform/wide_text.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string>
#include <vector>

const char native_separator = '\\';

std::string narrow(const wchar_t* wide, size_t length) {
    if (length == 0) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0 /* dwFlags */, wide, static_cast<int>(length), nullptr, 0,
                                         nullptr /* lpDefaultChar */, nullptr /* lpUsedDefaultChar */);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0 /* dwFlags */, wide, static_cast<int>(length), &utf8[0], size,
                        nullptr /* lpDefaultChar */, nullptr /* lpUsedDefaultChar */);
    return utf8;
}

namespace {

// The reason for the latest failure of a call below that sets no errno.
std::string last_failure;

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0 /* dwFlags */, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0 /* dwFlags */, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
    return wide;
}


bool note_system_failure() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr /* lpSource */,
        code, 0 /* dwLanguageId: the user's */, reinterpret_cast<wchar_t*>(&text), 0 /* nSize */, nullptr /* Arguments */);
    last_failure = length ? narrow(text, length) : "system error " + std::to_string(code);
    LocalFree(text);
    while (!last_failure.empty() && (last_failure.back() == '\n' || last_failure.back() == '\r' || last_failure.back() == '.')) {
        last_failure.pop_back();
    }
    return false;
}

DWORD attributes_of(const std::string& path) { return GetFileAttributesW(widen(path).c_str()); }

// What an open handle holds, when it is no regular file: a directory (opened
// through FILE_FLAG_BACKUP_SEMANTICS), a link, or a device or pipe (NUL,
// CON, \\.\pipe\...), whose reads may wait for ever or never end.
const char* other_than_file(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return "a device or a pipe";
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return nullptr;
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "a directory";
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a link";
    return nullptr;
}

// A handle for reading PATH when it is a regular file; else
// INVALID_HANDLE_VALUE with the reason noted.
HANDLE open_regular(const std::string& path) {
    last_failure.clear();
    HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr /* lpSecurityAttributes */,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr /* hTemplateFile */);
    if (handle == INVALID_HANDLE_VALUE) {
        note_system_failure();
        return handle;
    }
    const char* kind = other_than_file(handle);
    if (kind == nullptr) return handle;
    CloseHandle(handle);
    last_failure = std::string("it is ") + kind;
    if (last_failure != "it is a directory") last_failure += ", not a regular file";
    return INVALID_HANDLE_VALUE;
}

}  // namespace

FILE* open_file(const std::string& path, const char* mode) {
    last_failure.clear();
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

std::string system_error_text() { return last_failure.empty() ? std::strerror(errno) : last_failure; }

bool is_regular_file(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_directory(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FILE* open_regular_file(const std::string& path, uint64_t& size) {
    HANDLE handle = open_regular(path);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle, &length)) {
        note_system_failure();
        CloseHandle(handle);
        return nullptr;
    }
    size = static_cast<uint64_t>(length.QuadPart);
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(descriptor, "rb");
    if (!file) _close(descriptor);
    return file;
}

std::string other_than_file_at(const std::string& path) {
    // Opened, not looked up: "NUL" or "CON" name devices in every folder.
    HANDLE handle = CreateFileW(widen(path).c_str(), 0 /* dwDesiredAccess: none */,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr /* lpSecurityAttributes */,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr /* hTemplateFile */);
    if (handle == INVALID_HANDLE_VALUE) return "";
    const char* kind = other_than_file(handle);
    CloseHandle(handle);
    return kind ? kind : "";
}

FILE* create_unique_file(const std::string& final_path, std::string& created) {
    const size_t cut = final_path.find_last_of("\\/:");
    const std::string folder = cut == std::string::npos ? "" : final_path.substr(0, cut + 1);
    // Six characters that change with every attempt of this process, and
    // between processes started at once.
    static uint32_t counter = (GetCurrentProcessId() << 16) ^ GetTickCount();
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        std::string suffix;
        for (uint32_t value = counter++ % 2176782336u /* 36^6 */, i = 0; i < 6; i++, value /= 36) {
            suffix += "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
        }
        const std::string candidate = folder + ".partial-" + suffix;
        HANDLE handle = CreateFileW(widen(candidate).c_str(), GENERIC_WRITE, 0 /* dwShareMode: none */,
                                    nullptr /* lpSecurityAttributes */, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr /* hTemplateFile */);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            note_system_failure();
            return nullptr;
        }
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        FILE* file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
        created = candidate;
        last_failure.clear();
        if (!file) last_failure = "cannot open the file it wrote";
        return file;
    }
    last_failure = "no unused temporary name beside it";
    return nullptr;
}

// Windows keeps no permission bits that a new file would lack.
void give_usual_permissions(const std::string&, bool) {}

bool replace_file(const std::string& temporary, const std::string& final_path) {
    last_failure.clear();
    if (MoveFileExW(widen(temporary).c_str(), widen(final_path).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    return note_system_failure();
}

void remove_file(const std::string& path) { DeleteFileW(widen(path).c_str()); }

bool make_directory(const std::string& path, std::vector<std::string>* created) {
    last_failure.clear();
    if (CreateDirectoryW(widen(path).c_str(), nullptr /* lpSecurityAttributes */)) {
        if (created) created->push_back(path);
        return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return note_system_failure();
    // A junction or a symbolic link is not followed, as on Linux.
    const DWORD attributes = attributes_of(path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    last_failure = "something other than a directory stands there";
    return false;
}

void remove_directory(const std::string& path) { RemoveDirectoryW(widen(path).c_str()); }

// A real mapping, as on Linux: the view stays valid after both handles are
// closed, and pages are read from the file only when touched.
bool map_readonly(const std::string& path, mapped_file& file) {
    file = mapped_file();
    HANDLE handle = open_regular(path);
    if (handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool mapped = GetFileSizeEx(handle, &size) != 0 || note_system_failure();
    if (mapped && size.QuadPart != 0) {
        HANDLE mapping = CreateFileMappingW(handle, nullptr /* lpFileMappingAttributes */, PAGE_READONLY,
                                            0 /* dwMaximumSizeHigh: the file's size */, 0 /* dwMaximumSizeLow */,
                                            nullptr /* lpName */);
        const void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0 /* dwFileOffsetHigh */,
                                                   0 /* dwFileOffsetLow */, 0 /* dwNumberOfBytesToMap: all */)
                                   : nullptr;
        mapped = view != nullptr || note_system_failure();
        if (mapping) CloseHandle(mapping);
        file.data = static_cast<const char*>(view);
        file.size = mapped ? static_cast<size_t>(size.QuadPart) : 0;
    }
    CloseHandle(handle);
    return mapped;
}

void unmap_file(mapped_file& file) {
    if (file.data != nullptr) UnmapViewOfFile(file.data);
    file = mapped_file();
}

void forget_pages(const char* data, size_t length) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uintptr_t page = system.dwPageSize;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) / page * page;
    // Unlocking pages that were never locked takes them out of the working
    // set, Windows' way of letting clean file pages go (it then reports
    // ERROR_NOT_LOCKED, which is expected).
    if (end > start) VirtualUnlock(reinterpret_cast<void*>(start), end - start);
}

bool error_stream_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool flush_to_disk(FILE* file) {
    last_failure.clear();  // the runtime's errno tells why
    return std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
}

std::string own_directory() {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr /* hModule: this program */, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return "";
    const std::string own = narrow(path.data(), length);
    return own.substr(0, own.find_last_of("\\/"));
}

std::string environment_value(const char* name) {
    const wchar_t* value = _wgetenv(widen(name).c_str());
    return value ? narrow(value, wcslen(value)) : "";
}

char16_t upper_case_unit(char16_t unit) {
    wchar_t in = unit, out = unit;
    if (unit >= 0xd800 && unit <= 0xdfff) return unit;
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr /* lpVersionInformation */,
                  nullptr /* lpReserved */, 0 /* sortHandle */);
    return static_cast<char16_t>(out);
}
