#include "payload/target_directory.h"

#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "launcher/report.h"
#include "payload/directories.h"
#include "payload/folders_below_base.h"
#include "paths/extraction_base.h"
#include "paths/native_security.h"
#include "paths/ntdll_calls.h"
#include "paths/relative_open.h"
#include "paths/path_spec.h"
#include "paths/token_elevation.h"
#include "paths/volume_permissions.h"
#include "payload/cache/cache_record.h"
#include "payload/trusted_folder.h"

#include <windows.h>
#include <winternl.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

// The launcher asks for administrator rights, but the temporary folder is
// writable by every unelevated process of the same user. Without a DACL of
// its own, such a process could swap a DLL between extraction and
// LoadLibraryExW and have it run elevated.

static const char creation_failure[] = "Error, couldn't create target directory.";

enum { ACL_BUFFER_SIZE = 1024 };

alignas(8) static unsigned char owner_buffer[TOKEN_SID_CAPACITY];
static unsigned char system_sid[ACCOUNT_SID_CAPACITY];
static unsigned char administrators_sid[ACCOUNT_SID_CAPACITY];
static unsigned char owner_rights_sid[ACCOUNT_SID_CAPACITY];
alignas(8) static unsigned char acl_buffer[ACL_BUFFER_SIZE];
static SECURITY_DESCRIPTOR descriptor;

static void check(NTSTATUS status) {
    if (!NT_SUCCESS(status)) fatal_system_error(creation_failure, RtlNtStatusToDosError(status));
}

static PSID token_owner() {
    check(read_own_token(TokenOwner, owner_buffer, sizeof owner_buffer));
    return reinterpret_cast<TOKEN_OWNER*>(owner_buffer)->Owner;
}

static void allow_full_access(PACL acl, PSID sid) {
    // Inherited by every file and directory created below.
    check(RtlAddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid));
}

// Elevated, the token's owner may be the user's own account (the policy
// "default owner for objects created by members of the Administrators
// group: object creator"), which every unelevated process of that user
// holds. So an elevated run grants SYSTEM and Administrators only, makes
// Administrators the owner of the top, and lets the owner of anything
// created below (the token's owner again) read the permissions and nothing
// more: an OWNER RIGHTS entry replaces the owner's implicit right to
// change them.
static void build_elevated_acl(PACL acl) {
    PSID administrators = well_known_sid(ACCOUNT_ADMINISTRATORS, administrators_sid);
    allow_full_access(acl, well_known_sid(ACCOUNT_SYSTEM, system_sid));
    allow_full_access(acl, administrators);
    check(RtlAddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, READ_CONTROL,
                                   well_known_sid(ACCOUNT_OWNER_RIGHTS, owner_rights_sid)));
    check(RtlSetOwnerSecurityDescriptor(&descriptor, administrators, FALSE /* OwnerDefaulted */));
}

SECURITY_DESCRIPTOR* target_directory_descriptor() {
    PACL acl = reinterpret_cast<PACL>(acl_buffer);
    check(RtlCreateAcl(acl, sizeof acl_buffer, ACL_REVISION));
    check(RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    if (token_is_elevated()) {
        build_elevated_acl(acl);
    } else {
        allow_full_access(acl, token_owner());
        allow_full_access(acl, well_known_sid(ACCOUNT_SYSTEM, system_sid));
        allow_full_access(acl, well_known_sid(ACCOUNT_ADMINISTRATORS, administrators_sid));
    }
    check(RtlSetDaclSecurityDescriptor(&descriptor, TRUE /* DaclPresent */, acl, FALSE /* DaclDefaulted */));
    // Protected: the temporary folder's inheritable entries do not flow in.
    check(RtlSetControlSecurityDescriptor(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    return &descriptor;
}

// What the held handle may do: list and empty the tree, read its owner (the
// sweep compares leftovers' owners with it). It shares reading and writing
// but never deletion, so while it is open nobody can rename, replace or
// remove the directory. It has no DELETE access itself: every other open of
// the directory (a listing, a current directory) would then have to share
// deletion, and Wine's listings and Windows' current directories do not.
static const ACCESS_MASK held_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL;

// Null when it cannot be opened, with the error for GetLastError.
static HANDLE try_open_temp_folder(const wchar_t* folder) {
    HANDLE handle = CreateFileW(folder, FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr /* lpSecurityAttributes */,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr /* hTemplateFile */);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

static HANDLE open_temp_folder(const wchar_t* folder) {
    HANDLE handle = try_open_temp_folder(folder);
    if (handle == nullptr) fatal_system_error(creation_failure, GetLastError());
    return handle;
}

// The path of what `directory` holds with every link resolved. No folder on
// it can be renamed or removed while a handle below is open (on Windows;
// Wine 8.0 allows the rename), so unlike the template's path, whose links
// another process may retarget at any moment, it keeps naming this very
// directory for as long as the run holds it: the child loads from it.
void adopt_final_path(HANDLE directory) {
    wchar_t final_path[TARGET_DIR_CAPACITY + 8];
    const DWORD length = held_folder_path(directory, final_path, TARGET_DIR_CAPACITY + 8);
    if (length == 0) fatal_system_error(creation_failure, GetLastError());
    if (length >= TARGET_DIR_CAPACITY + 8) limit_stop();
    text_copy(target_dir, TARGET_DIR_CAPACITY, final_path);
}

// An empty record marks the directory as the launcher's (see
// made_by_launcher): only what may write here, which is this run's own
// account (elevated: Administrators), can have put it. The cached mode
// writes the full record over it.
static void place_launcher_record(HANDLE directory) {
    wchar_t name[sizeof cache_record_name];
    widen_text(name, sizeof cache_record_name, cache_record_name);
    DWORD error = 0;
    HANDLE record = open_relative(directory, name, wcslen(name), GENERIC_WRITE, 0 /* share */, FILE_CREATE,
                                  FILE_NON_DIRECTORY_FILE, nullptr /* descriptor: inherited */, &error);
    if (record == nullptr) fatal_system_error(creation_failure, error);
    CloseHandle(record);
}

// Elevated, %TEMP% may lead to a volume whose permissions mean nothing (the
// user's environment names it: a FAT stick, a share): there the user could
// rewrite a DLL between extraction and load. A per-run directory then goes
// to a folder of the administrators' own below the system's temporary
// folder, as an administrator would want: the start still works, and only
// administrators can write where it runs from.
static const wchar_t administrators_folder_name[] = L"onefile-elevated";

// The administrators' folder, made when missing with the elevated
// descriptor and judged as a cached directory is; target_dir becomes the
// run's directory inside it, under the name the sweep knows.
static HANDLE move_to_administrators_folder() {
    wchar_t system_temp[TARGET_DIR_CAPACITY];
    const UINT length = GetSystemWindowsDirectoryW(system_temp, TARGET_DIR_CAPACITY);
    if (length == 0 || length >= TARGET_DIR_CAPACITY) fatal_system_error(creation_failure, GetLastError());
    text_append(system_temp, TARGET_DIR_CAPACITY, L"\\Temp");
    HANDLE parent = open_temp_folder(system_temp);
    HANDLE folder = nullptr;
    const folder_verdict verdict = open_own_folder(parent, system_temp, administrators_folder_name, &folder);
    CloseHandle(parent);
    text_append_char(system_temp, TARGET_DIR_CAPACITY, L'\\');
    text_append(system_temp, TARGET_DIR_CAPACITY, administrators_folder_name);
    if (verdict != FOLDER_TRUSTED) {
        fatal_path_error("Error, the temporary folder keeps no permissions, and the administrators' folder '",
                         system_temp, "' is not theirs alone.");
    }
    wchar_t name[TARGET_DIR_CAPACITY];
    if (!expand_path_spec(name, L"onefile_{PID}_{TIME_US}_{RANDOM}", TARGET_DIR_CAPACITY)) limit_stop();
    text_copy(target_dir, TARGET_DIR_CAPACITY, system_temp);
    text_append_char(target_dir, TARGET_DIR_CAPACITY, L'\\');
    text_append(target_dir, TARGET_DIR_CAPACITY, name);
    return folder;
}

// The held folder that the run's directory's parents are made below, one
// at a time, and its path: the machine policy's; elevated, for a cached
// directory, the folder its template's {CACHE_DIR} or {TEMP} stands for
// (*opened: this call opened it). Null where they are made by path.
static HANDLE base_for_parents(bool cached, const wchar_t* folder, wchar_t* base_path, bool* opened) {
    *opened = false;
    HANDLE policy = extraction_base_folder();
    if (policy != nullptr) {
        text_copy(base_path, TARGET_DIR_CAPACITY, extraction_base());
        if (!take_full_path(base_path, TARGET_DIR_CAPACITY)) return nullptr;
        return lies_within(folder, base_path) ? policy : nullptr;
    }
    if (!cached || !token_is_elevated() || !cached_template_base(base_path, TARGET_DIR_CAPACITY)) return nullptr;
    if (!lies_within(folder, base_path)) return nullptr;
    *opened = true;
    return try_open_temp_folder(base_path);
}

static HANDLE prepared_folder = nullptr;

// The folder that receives the run's directory, held while it is made; null
// when a folder on the way below a held base may not be used.
static HANDLE open_receiving_folder(bool may_move) {
    wchar_t folder[TARGET_DIR_CAPACITY];
    text_copy(folder, TARGET_DIR_CAPACITY, target_dir);
    wchar_t* last_backslash = wcsrchr(folder, L'\\');
    if (last_backslash == nullptr) fatal_system_error(creation_failure, ERROR_BAD_PATHNAME);
    *last_backslash = L'\0';
    wchar_t base_path[TARGET_DIR_CAPACITY];
    bool opened = false;
    HANDLE base = base_for_parents(!may_move, folder, base_path, &opened);
    HANDLE receiving = nullptr;
    if (base != nullptr) {
        receiving = make_folders_below(base, base_path, folder);
        if (opened) CloseHandle(base);
    } else if (!opened) {
        ensure_dir_tree(target_dir);  // the temporary folder itself may be missing
        // A cached start whose folders cannot be made runs from a per-run
        // directory instead.
        receiving = may_move ? open_temp_folder(folder) : try_open_temp_folder(folder);
    }
    if (receiving == nullptr) return nullptr;
    if (token_is_elevated() && !volume_keeps_permissions(receiving)) {
        CloseHandle(receiving);
        if (!may_move) {
            fatal_path_error("Error, folder '", folder,
                             "' is on a volume that keeps no permissions (FAT or a network path): an elevated start does not extract there.");
        }
        receiving = move_to_administrators_folder();
    }
    return receiving;
}

bool prepare_working_folder() {
    prepared_folder = open_receiving_folder(false);
    return prepared_folder != nullptr;
}

static void create_top(bool may_move) {
    SECURITY_DESCRIPTOR* descriptor = target_directory_descriptor();
    // A cached start's working directory goes into the folder prepared for
    // it; a per-run directory (a cached start's fallback among them) never.
    if (may_move && prepared_folder != nullptr) CloseHandle(prepared_folder);
    HANDLE folder = !may_move && prepared_folder != nullptr ? prepared_folder : open_receiving_folder(may_move);
    prepared_folder = nullptr;
    if (folder == nullptr) {
        fatal_path_error("Error, couldn't create target directory '", target_dir,
                         "': a folder on its way is a file, a link, or not this account's alone.");
    }
    const wchar_t* name = wcsrchr(target_dir, L'\\') + 1;
    // Created and opened in one call: there is no moment at which the
    // directory exists without our handle on it.
    DWORD error = 0;
    HANDLE held = open_relative(folder, name, wcslen(name), held_access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                FILE_CREATE, FILE_DIRECTORY_FILE, descriptor, &error);
    if (held != nullptr) {
        if (target_parent_handle != nullptr) CloseHandle(target_parent_handle);
        target_parent_handle = folder;
        target_dir_handle = held;
        // The record first: a start that ends at the final path leaves a
        // directory that the sweep knows as a run's.
        place_launcher_record(held);
        adopt_final_path(held);
        return;
    }
    CloseHandle(folder);
    // Someone else made it first: whatever it holds is not ours to run.
    if (error == ERROR_ALREADY_EXISTS) {
        fatal_path_error("Error, target directory '", target_dir, "' already exists.");
    }
    fatal_system_error(creation_failure, error);
}

void create_target_directory() { create_top(true); }

void create_working_directory() { create_top(false); }
