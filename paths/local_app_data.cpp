#include "paths/local_app_data.h"

#include "launcher/system_library.h"
#include "paths/ntdll_calls.h"

#include <wchar.h>

enum { VALUE_CAPACITY = 1024 };

static const wchar_t shell_folders_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
static const wchar_t local_app_data_value[] = L"Local AppData";
static const wchar_t profile_variable[] = L"%USERPROFILE%";

alignas(8) static unsigned char raw_value[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + VALUE_CAPACITY * sizeof(wchar_t)];

// The value as stored below the user's own key, terminated; null when it
// is missing, of another type or too long.
static const wchar_t* stored_folder_value() {
    HANDLE user = nullptr;
    if (!NT_SUCCESS(RtlOpenCurrentUser(KEY_READ, &user))) return nullptr;
    UNICODE_STRING key_name = {sizeof shell_folders_key - sizeof(wchar_t), sizeof shell_folders_key,
                               const_cast<wchar_t*>(shell_folders_key)};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &key_name, OBJ_CASE_INSENSITIVE, user, nullptr /* SecurityDescriptor */);
    HANDLE key = nullptr;
    const bool opened = NT_SUCCESS(NtOpenKey(&key, KEY_QUERY_VALUE, &attributes));
    CloseHandle(user);
    if (!opened) return nullptr;
    UNICODE_STRING value_name = {sizeof local_app_data_value - sizeof(wchar_t), sizeof local_app_data_value,
                                 const_cast<wchar_t*>(local_app_data_value)};
    ULONG length = 0;
    // One unit kept free for the terminator.
    const NTSTATUS status = NtQueryValueKey(key, &value_name, KeyValuePartialInformation, raw_value,
                                           sizeof raw_value - sizeof(wchar_t), &length);
    CloseHandle(key);
    KEY_VALUE_PARTIAL_INFORMATION* stored = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(raw_value);
    if (!NT_SUCCESS(status) || (stored->Type != REG_SZ && stored->Type != REG_EXPAND_SZ)) return nullptr;
    wchar_t* text = reinterpret_cast<wchar_t*>(stored->Data);
    text[stored->DataLength / sizeof(wchar_t)] = L'\0';
    return text;
}

typedef BOOL(WINAPI* profile_directory_function)(HANDLE, LPWSTR, LPDWORD);

// The token's profile folder, as the shell puts it in for %USERPROFILE%.
static bool profile_folder(wchar_t* path, size_t capacity) {
    profile_directory_function profile_directory = reinterpret_cast<profile_directory_function>(
        reinterpret_cast<void*>(system_library_function(L"userenv.dll", "GetUserProfileDirectoryW")));
    HANDLE token = nullptr;
    if (profile_directory == nullptr || !NT_SUCCESS(NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))) {
        return false;
    }
    DWORD size = static_cast<DWORD>(capacity);
    const bool known = profile_directory(token, path, &size) != FALSE;
    CloseHandle(token);
    return known;
}

static bool is_full_path(const wchar_t* path) {
    const bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && path[2] == L'\\';
    return drive || (path[0] == L'\\' && path[1] == L'\\');
}

bool local_app_data_folder(wchar_t* path, size_t capacity) {
    const wchar_t* stored = stored_folder_value();
    if (stored == nullptr) return false;
    const size_t variable_length = wcslen(profile_variable);
    const wchar_t* rest = stored;
    path[0] = L'\0';
    if (_wcsnicmp(stored, profile_variable, variable_length) == 0) {
        if (!profile_folder(path, capacity)) return false;
        rest = stored + variable_length;
    }
    const size_t used = wcslen(path);
    if (wcschr(rest, L'%') != nullptr || used + wcslen(rest) >= capacity) return false;
    wcscpy(path + used, rest);
    return is_full_path(path);
}
