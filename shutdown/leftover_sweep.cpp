#include "shutdown/leftover_sweep.h"

#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "paths/native_security.h"
#include "paths/ntdll_calls.h"
#include "payload/directory_trust.h"
#include "shutdown/remove_tree.h"

#include <windows.h>
#include <winternl.h>
#include <string.h>
#include <stdio.h>
#include <wchar.h>

enum { SWEEP_PATH_CAPACITY = 4096, TIME_DIGITS = 6, RANDOM_CHARACTERS = 11, PID_DIGITS_MAX = 10 };

static const wchar_t name_prefix[] = L"onefile_";

static bool is_digit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

static bool is_random_character(wchar_t c) {
    return is_digit(c) || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'-' || c == L'_';
}

bool parse_leftover_name(const wchar_t* name, unsigned long* pid, const wchar_t** tail) {
    const size_t prefix_length = sizeof name_prefix / sizeof name_prefix[0] - 1;
    if (wcsncmp(name, name_prefix, prefix_length) != 0) return false;
    const wchar_t* next = name + prefix_length;
    unsigned long long value = 0;
    int digits = 0;
    for (; is_digit(*next); next++, digits++) {
        if (digits == PID_DIGITS_MAX) return false;
        value = value * 10 + static_cast<unsigned>(*next - L'0');
    }
    if (digits == 0 || value > 0xFFFFFFFFull || *next != L'_') return false;
    *tail = ++next;
    for (int i = 0; i < TIME_DIGITS; i++, next++) {
        if (!is_digit(*next)) return false;
    }
    if (*next++ != L'_') return false;
    for (int i = 0; i < RANDOM_CHARACTERS; i++, next++) {
        if (!is_random_character(*next)) return false;
    }
    *pid = static_cast<unsigned long>(value);
    return *next == L'\0';
}

// Conservative: only a process that is certainly gone counts as dead. One
// that cannot be opened for another reason than not existing (access
// denied, say) may still be using its directory.
static bool parent_is_live(unsigned long pid) {
    if (pid == GetCurrentProcessId()) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE /* bInheritHandle */, pid);
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    // A handle that someone still holds keeps an ended process's id in use;
    // signalled means it has ended.
    const bool live = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return live;
}

// Only a directory with the owner the system gives this process's own new
// directories: one that an unelevated process of the same user planted, for
// an elevated launcher to empty, has another.
static bool owned_by(HANDLE directory, PSID owner) {
    alignas(8) unsigned char descriptor[OWNER_DESCRIPTOR_CAPACITY];
    PSID found = nullptr;
    return read_owner_and_dacl(directory, descriptor, sizeof descriptor, &found, nullptr /* dacl */) &&
           found != nullptr && RtlEqualSid(found, owner);
}

// Renamed aside under this process's own id: another sweeping launcher then
// takes it for a live run's directory and leaves it to us, and if we die
// before it is gone, the next sweep after us finds it again. The rename is
// made through our handle, so what is removed afterwards is the directory
// that was checked, wherever it is.
static bool rename_aside(HANDLE folder, HANDLE leftover, const wchar_t* tail) {
    char own_id[16];
    snprintf(own_id, sizeof own_id, "%lu_", static_cast<unsigned long>(GetCurrentProcessId()));
    wchar_t aside_name[SWEEP_PATH_CAPACITY];
    text_copy(aside_name, SWEEP_PATH_CAPACITY, name_prefix);
    for (const char* c = own_id; *c != '\0'; c++) text_append_char(aside_name, SWEEP_PATH_CAPACITY, widen_char(*c));
    text_append(aside_name, SWEEP_PATH_CAPACITY, tail);
    const size_t length = wcslen(aside_name);
    // The native call: the Win32 one takes the new name for a path of its
    // own (Wine 8 resolves it against the current directory).
    alignas(8) unsigned char request[sizeof(FILE_RENAME_INFORMATION) + SWEEP_PATH_CAPACITY * sizeof(wchar_t)];
    FILE_RENAME_INFORMATION* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(request);
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<ULONG>(length * sizeof(wchar_t));
    memcpy(rename->FileName, aside_name, (length + 1) * sizeof(wchar_t));
    IO_STATUS_BLOCK status_block = {};
    return NtSetInformationFile(leftover, &status_block, rename, sizeof request, FileRenameInformation) >= 0;
}

static const ACCESS_MASK leftover_access =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL;

static void remove_leftover(HANDLE folder, const FILE_ID_BOTH_DIR_INFO* entry, const wchar_t* tail, PSID owner) {
    DWORD error = 0;
    HANDLE leftover = open_listed_child(folder, entry, leftover_access, &error);
    if (leftover == nullptr) return;
    // A process that the application started from its own executable may
    // still run from a directory whose parent is gone. On Windows the
    // rename fails as well while files below are open.
    if (owned_by(leftover, owner) && made_by_launcher(leftover) && !directory_in_use(leftover) &&
        rename_aside(folder, leftover, tail)) {
        remove_tree_at(leftover);
    }
    CloseHandle(leftover);
}

static void sweep_listed_entries(HANDLE folder, const unsigned char* listing, PSID owner) {
    for (;;) {
        const FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing);
        const size_t length = entry->FileNameLength / sizeof(wchar_t);
        wchar_t name[SWEEP_PATH_CAPACITY];
        // A link or junction is never followed or removed through: only real directories.
        const DWORD kind = entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
        if (kind == FILE_ATTRIBUTE_DIRECTORY && length < SWEEP_PATH_CAPACITY) {
            memcpy(name, entry->FileName, length * sizeof(wchar_t));
            name[length] = L'\0';
            unsigned long pid = 0;
            const wchar_t* tail = nullptr;
            if (parse_leftover_name(name, &pid, &tail) && !parent_is_live(pid)) {
                remove_leftover(folder, entry, tail, owner);
            }
        }
        if (entry->NextEntryOffset == 0) return;
        listing += entry->NextEntryOffset;
    }
}

// The next batch of the folder's names that begin with the prefix, the
// file system's own match: a temporary folder holds whatever every program
// left there, and under Wine (8.0) each name listed costs a stat and an
// extended attribute read, each name passed over nothing. False when no
// more are left (or none can be read).
static bool list_leftover_names(HANDLE folder, unsigned char* listing, ULONG size, bool first) {
    wchar_t pattern[] = L"onefile_*";
    UNICODE_STRING mask = {static_cast<USHORT>(sizeof pattern - sizeof(wchar_t)), static_cast<USHORT>(sizeof pattern),
                           pattern};
    IO_STATUS_BLOCK status_block = {};
    const NTSTATUS status = NtQueryDirectoryFile(folder, nullptr /* Event */, nullptr /* ApcRoutine */,
                                                 nullptr /* ApcContext */, &status_block, listing, size,
                                                 FileIdBothDirectoryInformation, FALSE /* ReturnSingleEntry */,
                                                 first ? &mask : nullptr, first /* RestartScan */);
    // STATUS_NO_MORE_FILES is a warning, not an error: ended all the same.
    return status == 0;
}

void sweep_leftovers_owned_by(PSID owner) {
    wchar_t folder_path[SWEEP_PATH_CAPACITY];
    text_copy(folder_path, SWEEP_PATH_CAPACITY, target_dir);
    wchar_t* last_backslash = wcsrchr(folder_path, L'\\');
    if (last_backslash == nullptr) return;
    *last_backslash = L'\0';
    HANDLE folder = CreateFileW(folder_path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr /* lpSecurityAttributes */, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr /* hTemplateFile */);
    if (folder == INVALID_HANDLE_VALUE) return;
    alignas(8) static unsigned char listing[16384];
    for (bool first = true; list_leftover_names(folder, listing, sizeof listing, first); first = false) {
        sweep_listed_entries(folder, listing, owner);
    }
    CloseHandle(folder);
}

// No owner to compare with: nothing is certainly ours.
static bool read_owner(HANDLE directory, unsigned char (&descriptor)[OWNER_DESCRIPTOR_CAPACITY], PSID* owner) {
    return read_owner_and_dacl(directory, descriptor, sizeof descriptor, owner, nullptr /* dacl */) && *owner != nullptr;
}

void sweep_leftovers_owned_as(HANDLE directory) {
    alignas(8) unsigned char descriptor[OWNER_DESCRIPTOR_CAPACITY];
    PSID owner = nullptr;
    if (read_owner(directory, descriptor, &owner)) sweep_leftovers_owned_by(owner);
}

// The sweep runs while the child does, when a console event's clean-up on
// another thread may close the held handle: its owner is read under the
// lock that clean-up takes.
void sweep_leftovers() {
    alignas(8) unsigned char descriptor[OWNER_DESCRIPTOR_CAPACITY];
    PSID owner = nullptr;
    AcquireSRWLockShared(&target_dir_lock);
    const bool read = target_dir_handle != nullptr && read_owner(target_dir_handle, descriptor, &owner);
    ReleaseSRWLockShared(&target_dir_lock);
    if (read) sweep_leftovers_owned_by(owner);
}
