#include "launcher/system_library.h"

#include "launcher/bounded_text.h"

#include <windows.h>

enum { SYSTEM_LIBRARY_PATH_CAPACITY = MAX_PATH + 64 };

// Systems without the LOAD_LIBRARY_SEARCH_* flags (Vista, Windows 7 before
// KB2533623) refuse them as an invalid parameter: there the library is
// named by its full path in the system folder instead.
static HMODULE load_from_system_folder(const wchar_t* library) {
    HMODULE module = LoadLibraryExW(library, nullptr /* hFile */, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return module;
    wchar_t path[SYSTEM_LIBRARY_PATH_CAPACITY];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    text_append(path, SYSTEM_LIBRARY_PATH_CAPACITY, L"\\");
    text_append(path, SYSTEM_LIBRARY_PATH_CAPACITY, library);
    return LoadLibraryW(path);
}

FARPROC system_library_function(const wchar_t* library, const char* name) {
    HMODULE module = load_from_system_folder(library);
    if (module == nullptr) return nullptr;
    return GetProcAddress(module, name);
}
