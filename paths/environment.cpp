/*
 * Hands facts from the parent launcher to its child through environment variables, which a child
 * inherits at its creation. Inherited leftovers have to be cleared before anything is published,
 * because both use some of the same names. The parent handle is withdrawn only once the child
 * exists, since closing it earlier would leave the child nothing to inherit.
 */
#include "paths/environment.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "launcher/run_paths.h"
#include "paths/exe_path.h"
#include "payload/build_data.h"

#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

enum {
    NAME_CAPACITY = 41,       // at most 40 characters
    VALUE_CAPACITY = 32768,   // the platform's limit for one value
    NUMBER_CAPACITY = 128,
    // Same size as EXE_PATH_CAPACITY, so the whole path fits before its file name is cut off.
    EXE_DIRECTORY_CAPACITY = 4097,
};

static wchar_t exe_directory[EXE_DIRECTORY_CAPACITY];

// Returns a heap copy that the caller owns. Unset, empty and overlong values all give null: the
// system reports length 0 for the first two and the needed size for the last.
wchar_t* env_get(const char* name) {
    wchar_t wide_name[NAME_CAPACITY];
    widen_text(wide_name, NAME_CAPACITY, name);
    wchar_t value[VALUE_CAPACITY];
    DWORD length = GetEnvironmentVariableW(wide_name, value, VALUE_CAPACITY);
    if (length == 0 || length >= VALUE_CAPACITY) return nullptr;
    return _wcsdup(value);
}

// A null value deletes the variable; clearing and withdrawing below rely on that.
bool env_set(const char* name, const wchar_t* value) {
    wchar_t wide_name[NAME_CAPACITY];
    widen_text(wide_name, NAME_CAPACITY, name);
    return SetEnvironmentVariableW(wide_name, value) != FALSE;
}

void clear_inherited_generated_values() {
    env_set("ZORBEL_ONEFILE_START", nullptr);
    env_set("ZORBEL_ONEFILE_TIME_US", nullptr);
    env_set("ZORBEL_ONEFILE_RANDOM", nullptr);
    env_set("ZORBEL_ONEFILE_TARGET", nullptr);
    env_set(parent_handle_variable, nullptr);
    env_set(parent_image_variable, nullptr);
    env_set(child_check_variable, nullptr);
    env_set(first_entry_variable, nullptr);
}

void publish_parent_id() {
    char number[NUMBER_CAPACITY];
    snprintf(number, sizeof number, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t wide_number[NUMBER_CAPACITY];
    widen_text(wide_number, NUMBER_CAPACITY, number);
    env_set("ZORBEL_ONEFILE_PARENT", wide_number);
}

void* published_parent_handle = nullptr;
// Counts the handles made so far; withdrawing one does not lower it.
unsigned long published_parent_handles = 0;

void publish_parent_handle() {
    // GetCurrentProcess gives a pseudo-handle that means the caller in whichever process uses it,
    // so a real, inheritable duplicate is needed. An inherited handle keeps its value: 0x1A4,
    // published as "420", names the parent in the child too.
    HANDLE own = nullptr;
    // Rights enough to tell its id, its image and whether it still runs.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &own,
                         PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, TRUE /* bInheritHandle */,
                         0 /* dwOptions */)) {
        return;  // the child then cannot confirm its parent, and says so
    }
    published_parent_handle = own;
    published_parent_handles++;
    char number[NUMBER_CAPACITY];
    snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(own)));
    wchar_t wide_number[NUMBER_CAPACITY];
    widen_text(wide_number, NUMBER_CAPACITY, number);
    env_set(parent_handle_variable, wide_number);
    wchar_t digest[2 * IMAGE_DIGEST_SIZE + 1];
    image_digest_text(digest);
    env_set(parent_image_variable, digest);
}

// Closes this process's copy only; a child that inherited the handle keeps its own. A second call
// closes nothing, as the pointer is nulled.
void withdraw_parent_handle() {
    env_set(parent_handle_variable, nullptr);
    env_set(parent_image_variable, nullptr);
    if (published_parent_handle != nullptr) CloseHandle(published_parent_handle);
    published_parent_handle = nullptr;
}

// The text needs room for 2 * IMAGE_DIGEST_SIZE + 1 characters; a byte 0x3f becomes "3f", high
// half first.
void image_digest_text(wchar_t* text) {
    static const wchar_t digits[] = L"0123456789abcdef";
    for (int i = 0; i < IMAGE_DIGEST_SIZE; i++) {
        text[2 * i] = digits[build_image_digest[i] >> 4];
        text[2 * i + 1] = digits[build_image_digest[i] & 15];
    }
    text[2 * IMAGE_DIGEST_SIZE] = L'\0';
}

void publish_child_variables() {
    text_copy(exe_directory, EXE_DIRECTORY_CAPACITY, exe_path(false));
    wchar_t* last_backslash = wcsrchr(exe_directory, L'\\');
    if (last_backslash != nullptr) *last_backslash = L'\0';
    env_set("ZORBEL_ONEFILE_DIRECTORY", exe_directory);

    wchar_t** wargv = __wargv;
    if (wargv == nullptr || wargv[0] == nullptr) limit_stop();
    env_set("ZORBEL_ORIGINAL_ARGV0", wargv[0]);
    // Publishes the name as it stands now, so it has to be filled in before this call.
    env_set(first_entry_variable, first_entry_name);
}
