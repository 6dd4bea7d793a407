#include "paths/path_spec.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "launcher/system_library.h"
#include "payload/build_data.h"
#include "paths/environment.h"
#include "paths/extraction_base.h"
#include "paths/local_app_data.h"
#include "paths/spec_scanner.h"

#include <windows.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <wctype.h>

enum { FOLDER_CAPACITY = 260, NUMBER_CAPACITY = 128 };

// Where the next character goes: `cursor` always points at the terminator and
// `room` counts the free slots, the terminator's included.
struct expansion {
    wchar_t* output;
    wchar_t* cursor;
    size_t room;
};

static void insert_value(expansion& state, const wchar_t* value) {
    size_t length = wcslen(value);
    if (length + 1 > state.room) limit_stop();
    wmemcpy(state.cursor, value, length);
    state.cursor += length;
    state.room -= length;
    *state.cursor = L'\0';
}

static void insert_narrow_number(expansion& state, const char* number) {
    for (const char* c = number; *c != '\0'; c++) {
        const wchar_t wide[2] = {widen_char(*c), L'\0'};
        insert_value(state, wide);
    }
}

// Accepts text inserted straight at the cursor by someone else (the system,
// an inner expansion).
static void advance_over_inserted(expansion& state) {
    size_t length = wcslen(state.cursor);
    state.cursor += length;
    state.room -= length;
}

// Folder values lose every backslash that ends the output, so that
// "{TEMP}\name" never doubles one; an empty value trims the text before it.
static void trim_trailing_backslashes(expansion& state) {
    while (state.cursor > state.output && state.cursor[-1] == L'\\') {
        *--state.cursor = L'\0';
        state.room++;
    }
}

// The machine policy's folder, or the user's own choice, replaces both
// {TEMP} and {CACHE_DIR}; the template keeps its folders below it.
static bool insert_extraction_base(expansion& state) {
    const wchar_t* base = extraction_base();
    if (base == nullptr) return false;
    insert_value(state, base);
    trim_trailing_backslashes(state);
    return true;
}

static void insert_temp(expansion& state) {
    if (insert_extraction_base(state)) return;
    DWORD length = GetTempPathW(static_cast<DWORD>(state.room), state.cursor);
    // A path that does not fit (Wine writes a truncated one) or a failed
    // call inserts nothing.
    if (length == 0 || length >= state.room) *state.cursor = L'\0';
    advance_over_inserted(state);
    trim_trailing_backslashes(state);
}

typedef HRESULT(WINAPI* folder_path_function)(HWND, int, HANDLE, DWORD, LPWSTR);

// Only a spec that names a shell folder loads the shell library.
static folder_path_function shell_folder_path() {
    return reinterpret_cast<folder_path_function>(
        reinterpret_cast<void*>(system_library_function(L"shell32.dll", "SHGetFolderPathW")));
}

static bool insert_folder(expansion& state, int folder) {
    wchar_t path[FOLDER_CAPACITY];
    folder_path_function folder_path = shell_folder_path();
    if (folder_path == nullptr) return false;
    if (folder_path(nullptr /* hwnd */, folder, nullptr /* hToken */, SHGFP_TYPE_CURRENT, path) != S_OK) {
        return false;
    }
    insert_value(state, path);
    trim_trailing_backslashes(state);
    return true;
}

// The registry's answer where it is the plain one, the shell's otherwise.
static bool insert_local_app_data(expansion& state) {
    wchar_t path[FOLDER_CAPACITY];
    if (!local_app_data_folder(path, FOLDER_CAPACITY)) return insert_folder(state, CSIDL_LOCAL_APPDATA);
    insert_value(state, path);
    trim_trailing_backslashes(state);
    return true;
}

static void insert_program(expansion& state) {
    wchar_t** wargv = __wargv;
    if (wargv == nullptr || wargv[0] == nullptr) limit_stop();
    insert_value(state, wargv[0]);
}

static bool insert_program_base(expansion& state) {
    if (!expand_path_spec(state.cursor, L"{PROGRAM}", state.room)) return false;
    size_t length = wcslen(state.cursor);
    if (length >= 4 && _wcsicmp(state.cursor + length - 4, L".exe") == 0) state.cursor[length - 4] = L'\0';
    advance_over_inserted(state);
    return true;
}

static bool insert_program_dir(expansion& state) {
    if (!expand_path_spec(state.cursor, L"{PROGRAM}", state.room)) return false;
    wchar_t* last_backslash = wcsrchr(state.cursor, L'\\');
    if (last_backslash != nullptr) *last_backslash = L'\0';
    advance_over_inserted(state);
    return true;
}

// In the child this is the parent's id, so both name the same directory.
static void insert_pid(expansion& state) {
    const wchar_t* parent = env_get("ZORBEL_ONEFILE_PARENT");
    if (parent != nullptr) {
        for (const wchar_t* c = parent; *c != L'\0'; c++) {
            if (!iswctype(*c, _DIGIT)) limit_stop();
        }
        insert_value(state, parent);
        return;
    }
    char number[NUMBER_CAPACITY];
    snprintf(number, sizeof number, "%ld", static_cast<long>(GetCurrentProcessId()));
    insert_narrow_number(state, number);
}

void random_text_from_seed(uint32_t seed, wchar_t text[12]) {
    static const wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    uint32_t x = seed != 0 ? seed : 1;
    unsigned char b[9] = {};  // b[8] pads the last group
    for (int i = 0; i < 8; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<unsigned char>(x & 0xff);
    }
    int out = 0;
    for (int i = 0; i < 9; i += 3) {
        text[out++] = alphabet[b[i] >> 2];
        text[out++] = alphabet[((b[i] & 3) << 4) | (b[i + 1] >> 4)];
        text[out++] = alphabet[((b[i + 1] & 15) << 2) | (b[i + 2] >> 6)];
        if (i < 6) text[out++] = alphabet[b[i + 2] & 63];
    }
    text[out] = L'\0';
}

static void make_random_text(wchar_t text[12]) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const uint64_t value = static_cast<uint64_t>(counter.QuadPart);
    const uint32_t seed = static_cast<uint32_t>(GetCurrentProcessId()) ^
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&counter)) ^
                          static_cast<uint32_t>(value >> 32) ^ static_cast<uint32_t>(value);
    random_text_from_seed(seed, text);
}

static long long file_time_now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<long long>((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// A generated value is published before it is inserted, so that the child
// (which inherits the environment) inserts the very same text.
static void insert_generated(expansion& state, const char* variable, const wchar_t* generated) {
    env_set(variable, generated);
    insert_value(state, generated);
}

static void insert_random(expansion& state) {
    const wchar_t* inherited = env_get("ZORBEL_ONEFILE_RANDOM");
    if (inherited != nullptr) return insert_value(state, inherited);
    wchar_t text[12];
    make_random_text(text);
    insert_generated(state, "ZORBEL_ONEFILE_RANDOM", text);
}

static void insert_time(expansion& state, const char* variable, const char* format, long long value) {
    const wchar_t* inherited = env_get(variable);
    if (inherited != nullptr) return insert_value(state, inherited);
    char number[NUMBER_CAPACITY];
    snprintf(number, sizeof number, format, value);
    wchar_t text[NUMBER_CAPACITY];
    widen_text(text, NUMBER_CAPACITY, number);
    insert_generated(state, variable, text);
}

static void insert_time_us(expansion& state) {
    // The microsecond within the current second: always six digits.
    long microseconds = static_cast<long>((file_time_now() / 10) % 1000000);
    insert_time(state, "ZORBEL_ONEFILE_TIME_US", "%06ld", microseconds);
}

static void insert_full_time(expansion& state) {
    insert_time(state, "ZORBEL_ONEFILE_START", "%lld", file_time_now());
}

// Inserts the value of `variable`; false for an unknown name or a failed lookup.
static bool insert_variable(expansion& state, spec_variable variable) {
    switch (variable) {
    case SPEC_TEMP: return insert_temp(state), true;
    case SPEC_PROGRAM: return insert_program(state), true;
    case SPEC_PROGRAM_BASE: return insert_program_base(state);
    case SPEC_PROGRAM_DIR: return insert_program_dir(state);
    case SPEC_PID: return insert_pid(state), true;
    case SPEC_HOME: return insert_folder(state, CSIDL_PROFILE);
    case SPEC_CACHE_DIR: return insert_extraction_base(state) || insert_local_app_data(state);
    case SPEC_COMPANY: return insert_value(state, build_company), true;
    case SPEC_PRODUCT: return insert_value(state, build_product), true;
    case SPEC_VERSION:
    case SPEC_FILE_VERSION:
    case SPEC_PRODUCT_VERSION: return insert_value(state, build_version), true;
    case SPEC_RANDOM: return insert_random(state), true;
    case SPEC_TIME_US: return insert_time_us(state), true;
    case SPEC_TIME: return insert_full_time(state), true;
    case SPEC_UNKNOWN: break;
    }
    return false;
}

static bool insert_literal(expansion& state, wchar_t character) {
    if (state.room < 2) return false;
    *state.cursor++ = character;
    *state.cursor = L'\0';
    state.room--;
    return true;
}

bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity) {
    if (capacity == 0) limit_stop();
    expansion state = {output, output, capacity};
    output[0] = L'\0';
    spec_scanner scanner;
    spec_scan_start(scanner, spec);
    for (;;) {
        const spec_token token = spec_scan_next(scanner);
        switch (token.kind) {
        case SPEC_END: return true;
        case SPEC_LITERAL:
            if (!insert_literal(state, token.literal)) return false;
            break;
        case SPEC_VARIABLE:
            if (!insert_variable(state, token.variable)) return false;
            break;
        case SPEC_NAME_TOO_LONG: limit_stop();
        // A name dropped by a second '{', or opened and never closed, leaves no trace.
        case SPEC_NAME_DROPPED:
        case SPEC_NAME_UNCLOSED: break;
        }
    }
}
