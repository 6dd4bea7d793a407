#include "tests/support/system_call_faults.h"

#include <windows.h>
#include <string.h>

typedef BOOL(WINAPI* write_file_function)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* close_handle_function)(HANDLE);

static write_file_function real_write_file = nullptr;
static close_handle_function real_close_handle = nullptr;

// The slot of `function` from `library` in this executable's import address
// table, or null.
static void** import_slot(const char* library, const char* function) {
    unsigned char* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const IMAGE_NT_HEADERS* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (const IMAGE_IMPORT_DESCRIPTOR* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; entry++) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), library) != 0) continue;
        const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const IMAGE_IMPORT_BY_NAME* name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(name->Name), function) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

static void* replace_import(const char* function, void* replacement, const char* library = "kernel32.dll") {
    void** slot = import_slot(library, function);
    if (slot == nullptr) return nullptr;
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return nullptr;
    void* original = *slot;
    *slot = replacement;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return original;
}

static bool is_disk_file(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

static BOOL WINAPI partial_write(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    if (is_disk_file(file) && count > 1) count /= 2;
    return real_write_file(file, data, count, written, overlapped);
}

static BOOL WINAPI empty_write(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    if (!is_disk_file(file)) return real_write_file(file, data, count, written, overlapped);
    *written = 0;
    return TRUE;
}

static BOOL WINAPI failing_close(HANDLE handle) {
    const bool fail = is_disk_file(handle);
    const BOOL closed = real_close_handle(handle);
    if (!fail || !closed) return closed;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

static DWORD WINAPI failing_resume(HANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return static_cast<DWORD>(-1);
}

typedef BOOL(WINAPI* get_token_information_function)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
static get_token_information_function real_get_token_information = nullptr;
static DWORD reported_elevation = 0;

// Wine (8.0) runs every process elevated, and a test on Windows runs as
// whoever started it: the answer to TokenElevation is what the test says.
static BOOL WINAPI chosen_elevation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD size,
                                   PDWORD needed) {
    if (kind != TokenElevation) return real_get_token_information(token, kind, buffer, size, needed);
    if (size < sizeof(TOKEN_ELEVATION)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    static_cast<TOKEN_ELEVATION*>(buffer)->TokenIsElevated = reported_elevation;
    *needed = sizeof(TOKEN_ELEVATION);
    return TRUE;
}

bool inject_system_call_fault(const std::wstring& fault) {
    if (fault == L"elevated" || fault == L"unelevated") {
        reported_elevation = fault == L"elevated" ? 1 : 0;
        real_get_token_information = reinterpret_cast<get_token_information_function>(
            replace_import("GetTokenInformation", reinterpret_cast<void*>(chosen_elevation), "advapi32.dll"));
        return real_get_token_information != nullptr;
    }
    if (fault == L"partial-write" || fault == L"empty-write") {
        void* replacement = reinterpret_cast<void*>(fault == L"partial-write" ? partial_write : empty_write);
        real_write_file = reinterpret_cast<write_file_function>(replace_import("WriteFile", replacement));
        return real_write_file != nullptr;
    }
    if (fault == L"close") {
        real_close_handle =
            reinterpret_cast<close_handle_function>(replace_import("CloseHandle", reinterpret_cast<void*>(failing_close)));
        return real_close_handle != nullptr;
    }
    if (fault == L"resume") return replace_import("ResumeThread", reinterpret_cast<void*>(failing_resume)) != nullptr;
    return false;
}
