/* onefile/app.h: what an application packed by onefile implements, and what
 * the launcher hands it.
 *
 * The application is a DLL that exports one function:
 *
 *     #include <onefile/app.h>
 *
 *     int ONEFILE_CALL run_code(int argc, wchar_t** argv, const wchar_t* dll_path) {
 *         ...
 *         return 0;  // the executable's exit status
 *     }
 *
 * argv[0] is the executable's own path, argv[1..argc-1] the user's arguments;
 * dll_path is the full path of the extracted DLL, and the other packed files
 * lie beside it. The declaration below gives the definition its calling
 * convention (stdcall on 32-bit x86; the only one on x86-64) and its export.
 *
 * The launcher looks the function up by the plain name "run_code". A 32-bit
 * compiler decorates a stdcall name (run_code@12, _run_code@12):
 *   - MSVC (and clang-cl): this header adds a linker directive that exports
 *     the plain name; nothing else is needed.
 *   - MinGW (gcc, clang): link the DLL with -Wl,--kill-at (the CMake package's
 *     onefile::app target adds it), or list "run_code" in a .def file.
 *
 * Works from C and C++. It needs no Windows header of its own. */
#ifndef ONEFILE_APP_H
#define ONEFILE_APP_H

#include <stddef.h>

#if !defined(_WIN32)
#error "onefile/app.h is for Windows DLLs: build the application with a Windows compiler or cross-compiler"
#endif

#ifdef __cplusplus
#define ONEFILE_EXTERN_C extern "C"
#else
#define ONEFILE_EXTERN_C
#endif

/* stdcall is what the launcher calls on 32-bit x86; on x86-64 there is one
 * convention and the keyword is ignored. */
#define ONEFILE_CALL __stdcall

#if defined(_MSC_VER) && defined(_M_IX86)
/* MSVC decorates the export as _run_code@12; the directive exports it under
 * the plain name instead (and no second, decorated export is made). */
#pragma comment(linker, "/EXPORT:run_code=_run_code@12")
#define ONEFILE_EXPORT
#else
#define ONEFILE_EXPORT __declspec(dllexport)
#endif

ONEFILE_EXTERN_C ONEFILE_EXPORT int ONEFILE_CALL run_code(int argc, wchar_t** argv, const wchar_t* dll_path);

/* The helpers below copy a path into OUT (CAPACITY wide characters, the
 * terminator included) and return its length; they return 0 and leave OUT
 * empty when there is nothing to give or it does not fit. */

#if !defined(_WINBASE_) && !defined(_WINDOWS_)
/* kernel32's own declaration, so that this header needs no <windows.h>; it is
 * the same declaration that <windows.h> makes, which may come before or after. */
ONEFILE_EXTERN_C __declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableW(const wchar_t* lpName,
                                                                                      wchar_t* lpBuffer,
                                                                                      unsigned long nSize);
#endif

static inline size_t onefile_copy_text_(const wchar_t* text, size_t length, wchar_t* out, size_t capacity) {
    size_t i;
    if (capacity == 0) return 0;
    if (length >= capacity || length == 0) {
        out[0] = L'\0';
        return 0;
    }
    for (i = 0; i < length; i++) out[i] = text[i];
    out[length] = L'\0';
    return length;
}

/* The folder holding the packed files: DLL_PATH up to its last backslash. */
static inline size_t onefile_files_folder(const wchar_t* dll_path, wchar_t* out, size_t capacity) {
    size_t length = 0, folder = 0;
    if (dll_path == NULL) return onefile_copy_text_(L"", 0, out, capacity);
    for (; dll_path[length] != L'\0'; length++) {
        if (dll_path[length] == L'\\') folder = length;
    }
    return onefile_copy_text_(dll_path, folder, out, capacity);
}

static inline size_t onefile_variable_(const wchar_t* name, wchar_t* out, size_t capacity) {
    /* nSize is a 32-bit count; a larger buffer is offered as its first 32767. */
    unsigned long offered = capacity > 32767 ? 32767ul : (unsigned long)capacity;
    unsigned long length = capacity == 0 ? 0ul : GetEnvironmentVariableW(name, out, offered);
    if (capacity == 0) return 0;
    if (length == 0 || length >= offered) {
        out[0] = L'\0';
        return 0;
    }
    return length;
}

/* The folder holding the executable that the user started (the launcher's
 * "ZORBEL_ONEFILE_DIRECTORY"). */
static inline size_t onefile_executable_folder(wchar_t* out, size_t capacity) {
    return onefile_variable_(L"ZORBEL_ONEFILE_DIRECTORY", out, capacity);
}

/* The program name as the user typed it (argv[0] is the executable's full
 * path instead): the launcher's "ZORBEL_ORIGINAL_ARGV0". */
static inline size_t onefile_program_name(wchar_t* out, size_t capacity) {
    return onefile_variable_(L"ZORBEL_ORIGINAL_ARGV0", out, capacity);
}

/* C++: the same as std::wstring (an empty one when there is nothing to give).
 * Define ONEFILE_NO_STD_WSTRING to leave them out. */
#if defined(__cplusplus) && !defined(ONEFILE_NO_STD_WSTRING)
#include <string>

namespace onefile {

inline std::wstring files_folder(const wchar_t* dll_path) {
    std::wstring folder(dll_path != NULL ? dll_path : L"");
    const size_t last = folder.rfind(L'\\');
    return last == std::wstring::npos ? std::wstring() : folder.substr(0, last);
}

inline std::wstring executable_folder() {
    std::wstring value(32768, L'\0');
    value.resize(onefile_executable_folder(&value[0], value.size()));
    return value;
}

inline std::wstring program_name() {
    std::wstring value(32768, L'\0');
    value.resize(onefile_program_name(&value[0], value.size()));
    return value;
}

}  // namespace onefile
#endif

#endif
