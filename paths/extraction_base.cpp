#include "paths/extraction_base.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "launcher/system_library.h"
#include "paths/environment.h"
#include "paths/native_security.h"
#include "paths/ntdll_calls.h"
#include "paths/token_elevation.h"
#include "payload/trusted_folder.h"

#include <windows.h>
#include <stddef.h>
#include <string.h>
#include <wchar.h>

// Administrators set the policy so that packed programs stay out of %TEMP%
// and %LOCALAPPDATA%, which their application control forbids: a policy
// that cannot be followed ends the start rather than fall back to them.

enum { BASE_CAPACITY = 2048, RAW_VALUE_CAPACITY = 32768 };
enum base_state { BASE_UNDECIDED, BASE_NONE, BASE_SET };
enum policy_state { POLICY_UNSET, POLICY_SET };

static const char policy_too_long[] = "Error, the machine policy's ExtractionBase is too long.";
static const char policy_unreadable[] = "Error, couldn't read the machine policy's ExtractionBase.";

static base_state state = BASE_UNDECIDED;
static wchar_t base[BASE_CAPACITY];

// The 64-bit view, where the administrator's tools and group policy write,
// also for the 32-bit launcher on 64-bit Windows. A key that cannot be
// opened: no policy.
static HANDLE open_policy_key() {
    UNICODE_STRING name = {sizeof extraction_policy_key - sizeof(wchar_t), sizeof extraction_policy_key,
                           const_cast<wchar_t*>(extraction_policy_key)};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr /* RootDirectory */,
                               nullptr /* SecurityDescriptor */);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(NtOpenKey(&key, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &attributes))) return nullptr;
    return key;
}

// The value as it is stored, with its type: unexpanded, and not always
// terminated.
alignas(8) static unsigned char raw_value[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + RAW_VALUE_CAPACITY * sizeof(wchar_t)];

static const KEY_VALUE_PARTIAL_INFORMATION* query_policy_value(HANDLE key) {
    UNICODE_STRING name = {sizeof extraction_policy_value - sizeof(wchar_t), sizeof extraction_policy_value,
                           const_cast<wchar_t*>(extraction_policy_value)};
    ULONG length = 0;
    const NTSTATUS status =
        NtQueryValueKey(key, &name, KeyValuePartialInformation, raw_value, sizeof raw_value, &length);
    if (status == status_object_name_not_found) return nullptr;
    const KEY_VALUE_PARTIAL_INFORMATION* stored = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(raw_value);
    // Too long for the buffer, the fixed part still says the type, which is
    // judged first.
    const bool typed = NT_SUCCESS(status) || status == status_buffer_overflow;
    if (typed && stored->Type != REG_SZ && stored->Type != REG_EXPAND_SZ) {
        fatal_error("Error, the machine policy's ExtractionBase is not a REG_SZ or REG_EXPAND_SZ value.");
    }
    if (status == status_buffer_overflow) fatal_error(policy_too_long);
    if (!NT_SUCCESS(status)) fatal_system_error(policy_unreadable, RtlNtStatusToDosError(status));
    return stored;
}

typedef BOOL(WINAPI* environment_block_function)(void**, HANDLE, BOOL);
typedef BOOL(WINAPI* destroy_block_function)(void*);

// The system's block for no user still takes SystemRoot and SystemDrive from
// the calling process's environment, and derives windir, ComSpec, TEMP and
// PATH from them (seen under Wine 8.0, and so built on Windows): both are set
// to what the system says while it is made, then put back for the
// application.
static void* machine_environment_block() {
    environment_block_function create_block = reinterpret_cast<environment_block_function>(
        reinterpret_cast<void*>(system_library_function(L"userenv.dll", "CreateEnvironmentBlock")));
    if (create_block == nullptr) fatal_system_error(policy_unreadable, GetLastError());
    static wchar_t windows[BASE_CAPACITY];
    const UINT length = GetSystemWindowsDirectoryW(windows, BASE_CAPACITY);
    if (length == 0 || length >= BASE_CAPACITY || length < 2) fatal_system_error(policy_unreadable, GetLastError());
    const wchar_t drive[3] = {windows[0], windows[1], L'\0'};
    static const wchar_t* const names[] = {L"SystemRoot", L"SystemDrive"};
    const wchar_t* const values[] = {windows, drive};
    static wchar_t saved[2][32768];
    bool had[2];
    for (int i = 0; i < 2; i++) {
        const DWORD saved_length = GetEnvironmentVariableW(names[i], saved[i], 32768);
        had[i] = saved_length > 0 && saved_length < 32768;
        SetEnvironmentVariableW(names[i], values[i]);
    }
    void* block = nullptr;
    const BOOL made = create_block(&block, nullptr /* hToken: the system's variables only */, FALSE /* bInherit */);
    const DWORD error = GetLastError();
    for (int i = 0; i < 2; i++) SetEnvironmentVariableW(names[i], had[i] ? saved[i] : nullptr);
    if (!made) fatal_system_error(policy_unreadable, error);
    return block;
}

// Elevated, the policy's variables are the machine's, never the user's:
// HKCU\Environment feeds the elevated process's own environment, and with it
// the user could send every elevated start to a folder of their choosing
// (one an earlier elevated start left in their profile, say). The system's
// variables are those a block made for no user holds (%ProgramData%,
// %SystemRoot%, %ProgramFiles% and those set for the whole machine).
static void expand_machine_variables(const wchar_t* text, wchar_t* value) {
    const size_t length = wcslen(text);
    // A counted string holds at most 32767 characters; a longer text cannot
    // expand to a folder that fits anyway.
    if (length > 32767) fatal_error(policy_too_long);
    void* block = machine_environment_block();
    UNICODE_STRING source = {static_cast<USHORT>(length * sizeof(wchar_t)), static_cast<USHORT>(length * sizeof(wchar_t)),
                             const_cast<wchar_t*>(text)};
    UNICODE_STRING expanded = {0, static_cast<USHORT>(BASE_CAPACITY * sizeof(wchar_t)), value};
    ULONG needed = 0;
    const NTSTATUS status = RtlExpandEnvironmentStrings_U(block, &source, &expanded, &needed);
    destroy_block_function destroy_block = reinterpret_cast<destroy_block_function>(
        reinterpret_cast<void*>(system_library_function(L"userenv.dll", "DestroyEnvironmentBlock")));
    if (destroy_block != nullptr) destroy_block(block);
    if (status == status_buffer_too_small || (NT_SUCCESS(status) && expanded.Length / sizeof(wchar_t) >= BASE_CAPACITY)) {
        fatal_error(policy_too_long);
    }
    if (!NT_SUCCESS(status)) fatal_system_error(policy_unreadable, RtlNtStatusToDosError(status));
    value[expanded.Length / sizeof(wchar_t)] = L'\0';
}

// The most characters the query can put in raw_value: its Data starts 12
// bytes into the 16-byte fixed part, so a value may be 4 bytes longer than
// RAW_VALUE_CAPACITY characters and still fit.
enum { STORED_TEXT_CAPACITY = (sizeof raw_value - offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data)) / sizeof(wchar_t) };

// As the registry's own reader gives a string: up to its first null
// character, terminated when it is not, a REG_EXPAND_SZ with its variables
// expanded, and all of it (the terminator too) within BASE_CAPACITY.
static void take_policy_text(const KEY_VALUE_PARTIAL_INFORMATION* stored, wchar_t* value) {
    static wchar_t stored_text[STORED_TEXT_CAPACITY + 1];
    const size_t count = stored->DataLength / sizeof(wchar_t);
    if (count > STORED_TEXT_CAPACITY) fatal_error(policy_too_long);
    memcpy(stored_text, stored->Data, count * sizeof(wchar_t));
    stored_text[count] = L'\0';
    const bool terminated = count > 0 && stored_text[count - 1] == L'\0';
    const size_t needed = terminated ? count : count + 1;
    if (stored->Type == REG_SZ) {
        if (needed > BASE_CAPACITY) fatal_error(policy_too_long);
        memcpy(value, stored_text, needed * sizeof(wchar_t));
        return;
    }
    if (token_is_elevated()) return expand_machine_variables(stored_text, value);
    const DWORD expanded = ExpandEnvironmentStringsW(stored_text, value, BASE_CAPACITY);
    if (expanded == 0) fatal_system_error(policy_unreadable, GetLastError());
    if (expanded > BASE_CAPACITY) fatal_error(policy_too_long);
}

// No key, no value, or an empty one: no policy.
static policy_state read_policy(wchar_t* value) {
    HANDLE key = open_policy_key();
    if (key == nullptr) return POLICY_UNSET;
    const KEY_VALUE_PARTIAL_INFORMATION* stored = query_policy_value(key);
    CloseHandle(key);
    if (stored == nullptr) return POLICY_UNSET;
    take_policy_text(stored, value);
    return value[0] == L'\0' ? POLICY_UNSET : POLICY_SET;
}

bool is_full_path(const wchar_t* path) {
    const bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && path[2] == L'\\';
    return drive || (path[0] == L'\\' && path[1] == L'\\');
}

static void trim_final_backslashes(wchar_t* path) {
    size_t length = wcslen(path);
    while (length > 3 && path[length - 1] == L'\\') path[--length] = L'\0';
}

// The user's SID as text ("S-1-5-21-..."): the per-user folder's name.
static void user_folder_name(wchar_t* name, size_t capacity) {
    alignas(8) unsigned char user[TOKEN_SID_CAPACITY];
    NTSTATUS status = read_own_token(TokenUser, user, sizeof user);
    if (NT_SUCCESS(status)) status = sid_text(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, name, capacity);
    if (!NT_SUCCESS(status)) fatal_system_error("Error, couldn't read this user's account.", RtlNtStatusToDosError(status));
}

static void refuse_base(folder_verdict verdict, const wchar_t* path) {
    switch (verdict) {
    case FOLDER_MISSING: fatal_path_error("Error, extraction folder '", path, "' does not exist (the machine policy's ExtractionBase).");
    case FOLDER_UNSAFE_VOLUME:
        fatal_path_error("Error, extraction folder '", path,
                         "' is on a volume that keeps no permissions (FAT or a network path): an elevated start does not extract there.");
    case FOLDER_UNTRUSTED:
    case FOLDER_NOT_CREATED:
    case FOLDER_TRUSTED: break;
    }
    fatal_path_error("Error, extraction folder '", path,
                     "' is a link, or accounts other than its owner and administrators may change it.");
}

static void refuse_user_folder(folder_verdict verdict, const wchar_t* path) {
    if (verdict == FOLDER_NOT_CREATED) {
        fatal_path_error("Error, couldn't create this user's folder in extraction folder '", path, "'.");
    }
    fatal_path_error("Error, this user's folder in extraction folder '", path, "' is not this user's own.");
}

static HANDLE base_folder = nullptr;

static void use_held_folder(HANDLE folder) {
    const DWORD length = held_folder_path(folder, base, BASE_CAPACITY);
    if (length == 0 || length >= BASE_CAPACITY) limit_stop();
    base_folder = folder;
}

// Held for the process's life, as is the user's folder: what was judged
// cannot be renamed away and replaced while the run extracts below it.
static void follow_policy(const wchar_t* policy) {
    if (!is_full_path(policy)) fatal_path_error("Error, extraction folder '", policy, "' is not a full path (the machine policy's ExtractionBase).");
    wchar_t path[BASE_CAPACITY];
    text_copy(path, BASE_CAPACITY, policy);
    trim_final_backslashes(path);
    HANDLE folder = nullptr;
    const folder_verdict verdict = open_base_folder(path, &folder);
    if (verdict != FOLDER_TRUSTED) refuse_base(verdict, path);
    // Elevated, everything made here is for administrators alone (see
    // target_directory_descriptor): the policy's folder itself serves them.
    if (token_is_elevated()) return use_held_folder(folder);
    wchar_t name[BASE_CAPACITY];
    user_folder_name(name, BASE_CAPACITY);
    HANDLE user_folder = nullptr;
    const folder_verdict user_verdict = open_own_folder(folder, path, name, &user_folder);
    if (user_verdict != FOLDER_TRUSTED) refuse_user_folder(user_verdict, path);
    use_held_folder(user_folder);
}

// The user's environment is not trusted across the elevation boundary: an
// elevated start never reads the variable.
static base_state decide_base() {
    wchar_t policy[BASE_CAPACITY];
    if (read_policy(policy) == POLICY_SET) {
        follow_policy(policy);
        return BASE_SET;
    }
    if (token_is_elevated()) return BASE_NONE;
    const wchar_t* own = env_get(extraction_variable);
    if (own == nullptr) return BASE_NONE;
    if (!is_full_path(own)) fatal_path_error("Error, ZORBEL_ONEFILE_TEMP '", own, "' is not a full path.");
    text_copy(base, BASE_CAPACITY, own);
    return BASE_SET;
}

const wchar_t* extraction_base() {
    if (state == BASE_UNDECIDED) state = decide_base();
    return state == BASE_SET ? base : nullptr;
}

void* extraction_base_folder() {
    extraction_base();
    return base_folder;
}
