#include "payload/cache/cache_lock.h"

#include "launcher/bounded_text.h"
#include "paths/native_security.h"
#include "paths/ntdll_calls.h"
#include "paths/token_elevation.h"

#include <winternl.h>
#include <stdio.h>
#include <wchar.h>

enum { LOCK_NAME_CAPACITY = 64, LOCK_WAIT_MS = 60000, OBJECT_NAME_CAPACITY = 160, LOCK_ACL_CAPACITY = 128 };

// "Local\onefile_cache_" and 16 hex digits of FNV-1a over the final path,
// folded to upper case as the file system compares names. One session's
// runs share it; another session's runs of the same directory, if any, are
// kept apart by the renames alone.
static void lock_name(wchar_t name[LOCK_NAME_CAPACITY], const wchar_t* final_dir) {
    unsigned long long hash = 14695981039346656037ull;
    for (const wchar_t* c = final_dir; *c != L'\0'; c++) {
        const wchar_t upper = *c >= L'a' && *c <= L'z' ? static_cast<wchar_t>(*c - L'a' + L'A') : *c;
        hash = (hash ^ static_cast<unsigned short>(upper)) * 1099511628211ull;
    }
    char text[LOCK_NAME_CAPACITY];
    snprintf(text, sizeof text, "Local\\onefile_cache_%016llx", hash);
    widen_text(name, LOCK_NAME_CAPACITY, text);
}

// Any process of the session can create a named object first. An elevated
// start makes its lock owned by Administrators, which only an elevated
// process can name as owner, and waits only on a lock owned so: one that an
// unelevated process made (or any it cannot open) is passed over and the
// start works without a lock. The lock only saves simultaneous starts a
// second extraction; what keeps them apart is the renames (a start whose
// working directory cannot take the final name runs from it).
static bool made_by_an_administrator(HANDLE lock) {
    alignas(8) unsigned char descriptor[OWNER_DESCRIPTOR_CAPACITY];
    PSID owner = nullptr;
    if (!read_owner_and_dacl(lock, descriptor, sizeof descriptor, &owner, nullptr /* dacl */) || owner == nullptr) {
        return false;
    }
    unsigned char sid[ACCOUNT_SID_CAPACITY];
    return RtlEqualSid(owner, well_known_sid(ACCOUNT_ADMINISTRATORS, sid)) ||
           RtlEqualSid(owner, well_known_sid(ACCOUNT_SYSTEM, sid));
}

static unsigned char lock_system_sid[ACCOUNT_SID_CAPACITY];
static unsigned char lock_administrators_sid[ACCOUNT_SID_CAPACITY];
alignas(8) static unsigned char lock_acl[LOCK_ACL_CAPACITY];
static SECURITY_DESCRIPTOR lock_descriptor;

// Owned by Administrators; SYSTEM and Administrators alone may use it
// (O:BAD:(A;;GA;;;SY)(A;;GA;;;BA) as text).
SECURITY_DESCRIPTOR* cache_lock_descriptor() {
    PSID administrators = well_known_sid(ACCOUNT_ADMINISTRATORS, lock_administrators_sid);
    PACL acl = reinterpret_cast<PACL>(lock_acl);
    const bool built =
        NT_SUCCESS(RtlCreateAcl(acl, sizeof lock_acl, ACL_REVISION)) &&
        NT_SUCCESS(RtlAddAccessAllowedAceEx(acl, ACL_REVISION, 0 /* AceFlags */, GENERIC_ALL,
                                            well_known_sid(ACCOUNT_SYSTEM, lock_system_sid))) &&
        NT_SUCCESS(RtlAddAccessAllowedAceEx(acl, ACL_REVISION, 0 /* AceFlags */, GENERIC_ALL, administrators)) &&
        NT_SUCCESS(RtlCreateSecurityDescriptor(&lock_descriptor, SECURITY_DESCRIPTOR_REVISION)) &&
        NT_SUCCESS(RtlSetOwnerSecurityDescriptor(&lock_descriptor, administrators, FALSE /* OwnerDefaulted */)) &&
        NT_SUCCESS(RtlSetDaclSecurityDescriptor(&lock_descriptor, TRUE /* DaclPresent */, acl, FALSE /* DaclDefaulted */));
    return built ? &lock_descriptor : nullptr;
}

// The object-manager name that "Local\NAME" stands for in this session.
static void session_object_name(wchar_t* full, const wchar_t* name) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const wchar_t* local = name + wcslen(L"Local\\");
    if (session == 0) {
        swprintf(full, OBJECT_NAME_CAPACITY, L"\\BaseNamedObjects\\%ls", local);
    } else {
        swprintf(full, OBJECT_NAME_CAPACITY, L"\\Sessions\\%lu\\BaseNamedObjects\\%ls", static_cast<unsigned long>(session), local);
    }
}

// Any process of the session may put an object-manager symbolic link at
// the lock's name, pointing at another process's mutex (one that
// Administrators own and an elevated process holds for good): the open
// follows it and the start would wait a minute on a lock that is not ours.
// The name the system gives the opened object says where it really is.
static bool named_as_ours(HANDLE lock, const wchar_t* name) {
    alignas(8) unsigned char buffer[sizeof(UNICODE_STRING) + OBJECT_NAME_CAPACITY * sizeof(wchar_t)];
    ULONG length = 0;
    if (!NT_SUCCESS(NtQueryObject(lock, static_cast<OBJECT_INFORMATION_CLASS>(1) /* ObjectNameInformation */, buffer,
                                  sizeof buffer, &length))) {
        return false;
    }
    const UNICODE_STRING* found = reinterpret_cast<const UNICODE_STRING*>(buffer);
    wchar_t expected[OBJECT_NAME_CAPACITY];
    session_object_name(expected, name);
    const size_t count = found->Length / sizeof(wchar_t);
    return count == wcslen(expected) && wcsncmp(found->Buffer, expected, count) == 0;
}

static HANDLE create_cache_lock(const wchar_t* name, bool elevated) {
    if (!elevated) return CreateMutexW(nullptr /* lpMutexAttributes */, FALSE /* bInitialOwner */, name);
    SECURITY_DESCRIPTOR* descriptor = cache_lock_descriptor();
    if (descriptor == nullptr) return nullptr;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE /* bInheritHandle */};
    HANDLE lock = CreateMutexW(&attributes, FALSE /* bInitialOwner */, name);
    const DWORD error = GetLastError();
    if (lock != nullptr && error == ERROR_ALREADY_EXISTS && (!made_by_an_administrator(lock) || !named_as_ours(lock, name))) {
        CloseHandle(lock);
        return nullptr;
    }
    return lock;
}

HANDLE acquire_cache_lock(const wchar_t* final_dir, bool* usable) {
    wchar_t name[LOCK_NAME_CAPACITY];
    lock_name(name, final_dir);
    const bool elevated = token_is_elevated();
    HANDLE lock = create_cache_lock(name, elevated);
    *usable = lock != nullptr || elevated;
    if (lock == nullptr) return nullptr;
    const DWORD waited = WaitForSingleObject(lock, LOCK_WAIT_MS);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return lock;
    CloseHandle(lock);
    *usable = false;
    return nullptr;
}

void release_cache_lock(HANDLE lock) {
    if (lock == nullptr) return;
    ReleaseMutex(lock);
    CloseHandle(lock);
}
