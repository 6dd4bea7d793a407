#include "payload/directory_trust.h"

#include "launcher/bounded_text.h"
#include "paths/handle_facts.h"
#include "paths/native_security.h"
#include "paths/ntdll_calls.h"
#include "paths/relative_open.h"
#include "paths/token_elevation.h"
#include "paths/volume_permissions.h"
#include "payload/cache/cache_record.h"

#include <wchar.h>

// A directory that another account can write is one where that account can
// put its own DLL: an administrator would then run it. Only the accounts
// that already hold this process's rights may own or change the directory;
// for an elevated process that is SYSTEM and Administrators alone, never
// the user whose unelevated processes share the desktop.

// What lets an account change what the directory holds or who may use it.
static const ACCESS_MASK write_rights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                        FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL | MAXIMUM_ALLOWED;

struct trusted_accounts {
    // Elevated, the token's owner may be the user's own account (see
    // target_directory_descriptor): then it does not count.
    bool owner_counts;
    alignas(8) unsigned char token_owner[TOKEN_SID_CAPACITY];
    alignas(8) unsigned char token_user[TOKEN_SID_CAPACITY];
    bool user_counts;
    unsigned char system[ACCOUNT_SID_CAPACITY];
    unsigned char administrators[ACCOUNT_SID_CAPACITY];
};

// Wine (8.0) keeps no security descriptors: it reports every file as owned
// by the token's user, while the token's owner is another account (seen:
// user S-1-5-21-0-0-0-1000, owner S-1-5-21-0-0-0-513), and it derives the
// DACL from the Unix permissions (0755 gives Everyone read and execute only).
// There the token's user counts as an owner too, and the DACL check keeps
// its meaning. Windows's ntdll has no wine_get_version, so on Windows an
// elevated process never trusts what its unelevated user made.
static bool system_reports_user_as_owner() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

static bool read_trusted_accounts(trusted_accounts& accounts) {
    bool read = NT_SUCCESS(read_own_token(TokenOwner, accounts.token_owner, sizeof accounts.token_owner));
    accounts.owner_counts = !token_is_elevated();
    accounts.user_counts = system_reports_user_as_owner();
    if (read && accounts.user_counts) {
        read = NT_SUCCESS(read_own_token(TokenUser, accounts.token_user, sizeof accounts.token_user));
    }
    well_known_sid(ACCOUNT_SYSTEM, accounts.system);
    well_known_sid(ACCOUNT_ADMINISTRATORS, accounts.administrators);
    return read;
}

static bool is_trusted_account(const trusted_accounts& accounts, PSID sid) {
    const PSID owner = reinterpret_cast<const TOKEN_OWNER*>(accounts.token_owner)->Owner;
    if (accounts.user_counts && RtlEqualSid(sid, reinterpret_cast<const TOKEN_USER*>(accounts.token_user)->User.Sid)) {
        return true;
    }
    return (accounts.owner_counts && RtlEqualSid(sid, owner)) ||
           RtlEqualSid(sid, const_cast<unsigned char*>(accounts.system)) ||
           RtlEqualSid(sid, const_cast<unsigned char*>(accounts.administrators));
}

static bool is_plain_directory(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY;
}

// Asked through the handle, and by the path as well: Wine (8.0) opens a
// Unix symbolic link's target even when asked for the link itself, and
// shows the link as a reparse point only by its path. The handle is held
// without delete sharing, so the path cannot change between the two.
static bool is_plain_directory(HANDLE directory, const wchar_t* path) {
    const DWORD held = handle_attributes(directory);
    if (held == INVALID_FILE_ATTRIBUTES) return false;
    const DWORD attributes = GetFileAttributesW(path);
    return is_plain_directory(held) && attributes != INVALID_FILE_ATTRIBUTES && is_plain_directory(attributes);
}

// Every entry that allows any of `rights` must name a trusted account;
// entries that only deny, and those that apply only to what is created
// below, change nothing. An entry of a type we do not know counts against
// the directory.
static bool only_trusted_may_write(const trusted_accounts& accounts, PACL dacl, ACCESS_MASK rights) {
    // No DACL at all: everyone has every right.
    if (dacl == nullptr) return false;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACE_HEADER* header = nullptr;
        if (!NT_SUCCESS(RtlGetAce(dacl, i, reinterpret_cast<void**>(&header)))) return false;
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        ACCESS_ALLOWED_ACE* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        if ((allowed->Mask & rights) == 0) continue;
        if (!is_trusted_account(accounts, reinterpret_cast<PSID>(&allowed->SidStart))) return false;
    }
    return true;
}

// Elevated, a DACL holds only on a volume that keeps it (see
// volume_keeps_permissions); unelevated, the user's own processes may write
// the directory anyway.
static bool permissions_hold(HANDLE directory) {
    return !token_is_elevated() || volume_keeps_permissions(directory);
}

bool directory_is_trusted(HANDLE directory, const wchar_t* path) {
    return is_plain_directory(directory, path) && permissions_hold(directory) && directory_is_trusted_at(directory);
}

// Any DACL fits (see OWNER_AND_DACL_DESCRIPTOR_CAPACITY); one check at a time.
alignas(8) static unsigned char descriptor[OWNER_AND_DACL_DESCRIPTOR_CAPACITY];

static bool owner_and_writers_trusted(HANDLE directory, ACCESS_MASK rights) {
    trusted_accounts accounts;
    if (!read_trusted_accounts(accounts)) return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    if (!read_owner_and_dacl(directory, descriptor, sizeof descriptor, &owner, &dacl)) return false;
    return owner != nullptr && is_trusted_account(accounts, owner) && only_trusted_may_write(accounts, dacl, rights);
}

bool directory_is_trusted_at(HANDLE directory) {
    return owner_and_writers_trusted(directory, write_rights);
}

// Creating a folder in it is what every user needs to get a folder of their
// own; it gives no right over what others made there.
bool base_folder_is_trusted(HANDLE directory, const wchar_t* path) {
    return is_plain_directory(directory, path) && owner_and_writers_trusted(directory, write_rights & ~FILE_ADD_SUBDIRECTORY);
}

// Opened relative to the very handle that is judged (and then removed), as
// itself: a link of that name proves nothing.
bool holds_launcher_record(HANDLE directory) {
    wchar_t name[sizeof cache_record_name];
    widen_text(name, sizeof cache_record_name, cache_record_name);
    DWORD error = 0;
    HANDLE record = open_relative(directory, name, wcslen(name), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                  FILE_NON_DIRECTORY_FILE, nullptr /* descriptor */, &error);
    if (record == nullptr) return false;
    const DWORD attributes = handle_attributes(record);
    const bool plain = attributes != INVALID_FILE_ATTRIBUTES &&
                       !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    CloseHandle(record);
    return plain;
}

bool made_by_launcher(HANDLE directory) {
    return directory_is_trusted_at(directory) && holds_launcher_record(directory);
}
