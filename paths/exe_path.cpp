/*
 * Finds the launcher's own path and rewrites paths in place so that spellings of one file can be
 * compared. exe_path fills one of two static buffers on first use; both forms end in
 * shorten_directory, the resolved one after its links are followed. An empty first character marks
 * a buffer as unfilled, and nothing locks them. A path too long for its buffer ends the process
 * instead of being used cut short.
 */
#include "paths/exe_path.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

wchar_t module_path[MODULE_PATH_CAPACITY];

void fill_module_path() {
    if (module_path[0] != L'\0') return;
    DWORD length = GetModuleFileNameW(nullptr /* this executable */, module_path, MODULE_PATH_CAPACITY);
    if (length == 0 || length >= MODULE_PATH_CAPACITY) limit_stop();
}

static wchar_t resolved_exe_path[EXE_PATH_CAPACITY];
static wchar_t plain_exe_path[EXE_PATH_CAPACITY];

unsigned long final_path_of(void* file, wchar_t* path, size_t capacity) {
    return GetFinalPathNameByHandleW(file, path, static_cast<DWORD>(capacity), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
}

// Unlike fill_module_path, a length of 0 is no stop here: exe_path then skips the rewriting,
// returns empty text and tries again on its next call.
static void fill_module_file_name(wchar_t* buffer) {
    DWORD length = GetModuleFileNameW(nullptr /* this executable */, buffer, EXE_PATH_CAPACITY);
    // A name that filled the whole buffer was cut short.
    if (length >= EXE_PATH_CAPACITY) limit_stop();
    text_length_within(buffer, EXE_PATH_CAPACITY);
}

const wchar_t* exe_path(bool resolve) {
    wchar_t* buffer = resolve ? resolved_exe_path : plain_exe_path;
    if (buffer[0] == L'\0') {
        fill_module_file_name(buffer);
        if (buffer[0] != L'\0') {
            if (resolve) {
                canonicalize_path(buffer, EXE_PATH_CAPACITY);
            } else {
                shorten_directory(buffer, EXE_PATH_CAPACITY);
            }
        }
    }
    return buffer;
}

static bool starts_with(const wchar_t* text, const wchar_t* prefix) {
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

void remove_long_path_prefix(wchar_t* path) {
    // Testing path[4] first keeps path[5] from being read past the terminator.
    if (starts_with(path, L"\\\\?\\") && path[4] != L'\0' && path[5] == L':') {
        memmove(path, path + 4, (wcslen(path + 4) + 1) * sizeof(wchar_t));
    }
    if (starts_with(path, L"\\\\?\\UNC\\")) {
        // Dropping six characters leaves "C\server\share"; the C then becomes the second leading
        // backslash's partner, giving "\\server\share".
        memmove(path, path + 6, (wcslen(path + 6) + 1) * sizeof(wchar_t));
        path[0] = L'\\';
    }
}

void canonicalize_path(wchar_t* path, size_t capacity) {
    // Asking for no data access lets the open succeed even while another process denies sharing.
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open, so its path is only shortened.
    HANDLE file = CreateFileW(path, 0 /* no data access */,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr /* lpSecurityAttributes */, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr /* hTemplateFile */);
    text_length_within(path, capacity);
    if (file != INVALID_HANDLE_VALUE) {
        const DWORD length = final_path_of(file, path, capacity);
        CloseHandle(file);
        // On success the length leaves out the terminator, so capacity - 1 is the longest that
        // fits; a larger result is the size needed.
        if (length > capacity - 1) limit_stop();
        remove_long_path_prefix(path);
    }
    shorten_directory(path, capacity);
}

void shorten_directory(wchar_t* path, size_t capacity) {
    wchar_t* last_backslash = wcsrchr(path, L'\\');
    wchar_t* file_name = nullptr;
    if (last_backslash != nullptr) {
        // The name is copied out because the short directory is written over the same buffer:
        // "C:\Program Files\app.exe" may become "C:\PROGRA~1\app.exe". Without a backslash the
        // whole text is shortened and no name is put back.
        file_name = _wcsdup(last_backslash + 1);
        if (file_name == nullptr) limit_stop();
        *last_backslash = L'\0';
    }
    // One call into a buffer that holds any path the launcher keeps: asking
    // for the size first walks every folder of the path twice.
    static wchar_t short_form[EXE_PATH_CAPACITY];
    const DWORD written = GetShortPathNameW(path, short_form, EXE_PATH_CAPACITY);
    if (written >= EXE_PATH_CAPACITY) limit_stop();
    if (written == 0) {
        // No short form, or the directory is gone: the path stays as it was.
        if (last_backslash != nullptr) *last_backslash = L'\\';
    } else {
        text_copy(path, capacity, short_form);
        if (file_name != nullptr) {
            text_append_char(path, capacity, L'\\');
            text_append(path, capacity, file_name);
        }
    }
    free(file_name);
}
