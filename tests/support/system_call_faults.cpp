#include "tests/support/system_call_faults.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

#include <string>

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

// What a job that allows one active process answers (Wine 8.0 keeps no such
// limit).
static BOOL WINAPI refused_process(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                   LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
}

typedef LONG(NTAPI* query_token_function)(HANDLE, TOKEN_INFORMATION_CLASS, void*, ULONG, ULONG*);
static query_token_function real_query_token = nullptr;
static DWORD reported_elevation = 0;

// Wine (8.0) runs every process elevated, and a test on Windows runs as
// whoever started it: the answer to TokenElevation is what the test says.
static LONG NTAPI chosen_elevation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* buffer, ULONG size, ULONG* needed) {
    if (kind != TokenElevation) return real_query_token(token, kind, buffer, size, needed);
    enum : ULONG { BUFFER_TOO_SMALL = 0xC0000023 };
    *needed = sizeof(TOKEN_ELEVATION);
    if (size < sizeof(TOKEN_ELEVATION)) return static_cast<LONG>(BUFFER_TOO_SMALL);
    static_cast<TOKEN_ELEVATION*>(buffer)->TokenIsElevated = reported_elevation;
    return 0;
}

// The volume faults model a user's folder on a stick or a share while the
// system stays on its own disk: what lies below the Windows folder keeps its
// real answer (an elevated start falls back there).
static bool below_windows_folder(HANDLE file) {
    wchar_t windows[MAX_PATH], path[4096];
    const UINT windows_length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    const DWORD length = GetFinalPathNameByHandleW(file, path, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (windows_length == 0 || windows_length >= MAX_PATH || length == 0 || length >= 4096) return false;
    const wchar_t* plain = wcsncmp(path, L"\\\\?\\", 4) == 0 ? path + 4 : path;
    return _wcsnicmp(plain, windows, windows_length) == 0 && (plain[windows_length] == L'\\' || plain[windows_length] == L'\0');
}

typedef BOOL(WINAPI* volume_information_function)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
static volume_information_function real_volume_information = nullptr;

// A FAT stick as Windows describes it: no FILE_PERSISTENT_ACLS, "FAT32".
static BOOL WINAPI fat_volume(HANDLE file, LPWSTR name, DWORD name_size, LPDWORD serial, LPDWORD component_length,
                              LPDWORD flags, LPWSTR file_system, DWORD file_system_size) {
    if (!real_volume_information(file, name, name_size, serial, component_length, flags, file_system, file_system_size)) {
        return FALSE;
    }
    if (below_windows_folder(file)) return TRUE;
    if (flags != nullptr) *flags &= ~static_cast<DWORD>(FILE_PERSISTENT_ACLS);
    if (file_system != nullptr && file_system_size > 5) wcscpy(file_system, L"FAT32");
    return TRUE;
}

typedef LONG(NTAPI* volume_query_function)(HANDLE, void*, void*, ULONG, int);
static volume_query_function real_volume_query = nullptr;

// A share as the redirector describes it: the device is remote, while its
// file system (NTFS on the server) reports persistent ACLs as before.
static LONG NTAPI remote_volume(HANDLE file, void* status_block, void* information, ULONG length, int kind) {
    const LONG status = real_volume_query(file, status_block, information, length, kind);
    enum { DEVICE_INFORMATION = 4, REMOTE_DEVICE = 0x10 };
    if (status >= 0 && kind == DEVICE_INFORMATION && length >= 2 * sizeof(ULONG) && !below_windows_folder(file)) {
        static_cast<ULONG*>(information)[1] |= REMOTE_DEVICE;  // after DeviceType: Characteristics
    }
    return status;
}

static bool file_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// With ONEFILE_TEST_NAMELESS_GATE naming a path, the moment of the question
// is the test's: it is announced by creating PATH.asked, and answered once
// PATH exists (within 20 s).
static void pass_nameless_gate() {
    wchar_t gate[1024];
    const DWORD length = GetEnvironmentVariableW(L"ONEFILE_TEST_NAMELESS_GATE", gate, 1024);
    if (length == 0 || length >= 1024) return;
    HANDLE asked = CreateFileW((std::wstring(gate) + L".asked").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (asked != INVALID_HANDLE_VALUE) CloseHandle(asked);
    for (int wait = 0; wait < 2000 && !file_exists(gate); wait++) Sleep(10);
}

// What the system answers where it cannot name a file's path (a file
// system that gives no name, a path longer than any buffer): the start may
// not fall back to the path it was started by.
static DWORD WINAPI nameless_file(HANDLE, LPWSTR, DWORD, DWORD) {
    pass_nameless_gate();
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
}

typedef DWORD(WINAPI* final_path_function)(HANDLE, LPWSTR, DWORD, DWORD);
static final_path_function real_final_path = nullptr;

static DWORD WINAPI final_path_of_folders_only(HANDLE file, LPWSTR path, DWORD size, DWORD flags) {
    if (is_disk_file(file)) return nameless_file(file, path, size, flags);
    return real_final_path(file, path, size, flags);
}

bool inject_system_call_fault(const std::wstring& fault) {
    if (fault == L"nameless-file") {
        real_final_path = reinterpret_cast<final_path_function>(
            replace_import("GetFinalPathNameByHandleW", reinterpret_cast<void*>(final_path_of_folders_only)));
        return real_final_path != nullptr;
    }
    if (fault == L"elevated" || fault == L"unelevated") {
        reported_elevation = fault == L"elevated" ? 1 : 0;
        real_query_token = reinterpret_cast<query_token_function>(
            replace_import("NtQueryInformationToken", reinterpret_cast<void*>(chosen_elevation), "ntdll.dll"));
        return real_query_token != nullptr;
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
    if (fault == L"fat-volume") {
        real_volume_information = reinterpret_cast<volume_information_function>(
            replace_import("GetVolumeInformationByHandleW", reinterpret_cast<void*>(fat_volume)));
        return real_volume_information != nullptr;
    }
    if (fault == L"remote-volume") {
        real_volume_query = reinterpret_cast<volume_query_function>(
            replace_import("NtQueryVolumeInformationFile", reinterpret_cast<void*>(remote_volume), "ntdll.dll"));
        return real_volume_query != nullptr;
    }
    if (fault == L"resume") return replace_import("ResumeThread", reinterpret_cast<void*>(failing_resume)) != nullptr;
    if (fault == L"create-process") {
        return replace_import("CreateProcessW", reinterpret_cast<void*>(refused_process)) != nullptr;
    }
    return false;
}
