#include "paths/local_app_data.h"

#include "launcher/system_library.h"
#include "paths/extraction_base.h"
#include "paths/native_security.h"
#include "paths/ntdll_calls.h"

#include <wchar.h>

enum { VALUE_CAPACITY = 1024, KEY_PATH_CAPACITY = 256 };

static const wchar_t shell_folders_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
static const wchar_t local_app_data_value[] = L"Local AppData";
static const wchar_t profile_list_key[] = L"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
static const wchar_t profile_path_value[] = L"ProfileImagePath";
static const wchar_t profile_variable[] = L"%USERPROFILE%";

static UNICODE_STRING counted(const wchar_t* text) {
    const USHORT length = static_cast<USHORT>(wcslen(text) * sizeof(wchar_t));
    return {length, static_cast<USHORT>(length + sizeof(wchar_t)), const_cast<wchar_t*>(text)};
}

// The text value `value` of the key `key` (below `root`, or a full
// registry path when `root` is null), terminated, in `text`; false when it
// is missing, of another type or longer than `capacity`.
static bool read_text_value(HANDLE root, const wchar_t* key, const wchar_t* value, wchar_t* text, size_t capacity) {
    UNICODE_STRING key_name = counted(key);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &key_name, OBJ_CASE_INSENSITIVE, root, nullptr /* SecurityDescriptor */);
    HANDLE opened = nullptr;
    if (!NT_SUCCESS(NtOpenKey(&opened, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &attributes))) return false;
    alignas(8) static unsigned char raw[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + VALUE_CAPACITY * sizeof(wchar_t)];
    UNICODE_STRING value_name = counted(value);
    ULONG length = 0;
    const NTSTATUS status = NtQueryValueKey(opened, &value_name, KeyValuePartialInformation, raw, sizeof raw, &length);
    CloseHandle(opened);
    const KEY_VALUE_PARTIAL_INFORMATION* stored = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(raw);
    if (!NT_SUCCESS(status) || (stored->Type != REG_SZ && stored->Type != REG_EXPAND_SZ)) return false;
    const size_t units = stored->DataLength / sizeof(wchar_t);
    if (units >= capacity) return false;
    wmemcpy(text, reinterpret_cast<const wchar_t*>(stored->Data), units);
    text[units] = L'\0';
    return true;
}

// The value as stored below the user's own key.
static bool stored_folder_value(wchar_t* text, size_t capacity) {
    HANDLE user = nullptr;
    if (!NT_SUCCESS(RtlOpenCurrentUser(KEY_READ, &user))) return false;
    const bool read = read_text_value(user, shell_folders_key, local_app_data_value, text, capacity);
    CloseHandle(user);
    return read;
}

typedef BOOL(WINAPI* profile_directory_function)(HANDLE, LPWSTR, LPDWORD);

// What userenv answers where the machine's list of profiles names a
// variable: it knows how to expand it.
static bool profile_folder_from_userenv(wchar_t* path, size_t capacity) {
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

// The token's profile folder, as the shell puts it in for %USERPROFILE%:
// the machine's list of profiles, by the token user's SID (loading userenv
// for it costs Wine about 3 ms).
static bool profile_folder(wchar_t* path, size_t capacity) {
    alignas(8) unsigned char user[TOKEN_SID_CAPACITY];
    wchar_t key[KEY_PATH_CAPACITY];
    const size_t prefix = wcslen(profile_list_key);
    wcscpy(key, profile_list_key);
    const bool listed = NT_SUCCESS(read_own_token(TokenUser, user, sizeof user)) &&
                        NT_SUCCESS(sid_text(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, key + prefix,
                                            KEY_PATH_CAPACITY - prefix)) &&
                        read_text_value(nullptr /* root */, key, profile_path_value, path, capacity);
    if (listed && wcschr(path, L'%') == nullptr) return true;
    return profile_folder_from_userenv(path, capacity);
}

bool local_app_data_folder(wchar_t* path, size_t capacity) {
    wchar_t stored[VALUE_CAPACITY];
    if (!stored_folder_value(stored, VALUE_CAPACITY)) return false;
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
