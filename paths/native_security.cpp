/*
 * Answers identity and permission questions through ntdll, writing every result into memory the
 * caller owns. A SID built here or read from the token can be passed on to become text. The owner
 * and DACL pointers from a security query point into the caller's buffer, so it must outlive them.
 * No state is kept between calls, and the token handle is closed before its query returns.
 */
#include "paths/native_security.h"

#include "paths/ntdll_calls.h"

PSID well_known_sid(well_known_account account, unsigned char (&sid)[ACCOUNT_SID_CAPACITY]) {
    SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
    SID_IDENTIFIER_AUTHORITY creator = {SECURITY_CREATOR_SID_AUTHORITY};
    switch (account) {
    case ACCOUNT_SYSTEM:
        // This writes the SID's header and sub-authority count only; each counted slot must then
        // be filled, or it keeps leftover bytes.
        RtlInitializeSid(sid, &nt, 1 /* SubAuthorityCount */);
        *RtlSubAuthoritySid(sid, 0) = SECURITY_LOCAL_SYSTEM_RID;
        break;
    case ACCOUNT_ADMINISTRATORS:
        RtlInitializeSid(sid, &nt, 2 /* SubAuthorityCount */);
        *RtlSubAuthoritySid(sid, 0) = SECURITY_BUILTIN_DOMAIN_RID;
        *RtlSubAuthoritySid(sid, 1) = DOMAIN_ALIAS_RID_ADMINS;
        break;
    case ACCOUNT_OWNER_RIGHTS:
        RtlInitializeSid(sid, &creator, 1 /* SubAuthorityCount */);
        *RtlSubAuthoritySid(sid, 0) = SECURITY_CREATOR_OWNER_RIGHTS_RID;
        break;
    }
    return sid;
}

NTSTATUS read_own_token(TOKEN_INFORMATION_CLASS information, void* buffer, ULONG size) {
    HANDLE token = nullptr;
    NTSTATUS status = NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    if (!NT_SUCCESS(status)) return status;
    ULONG needed = 0;
    status = NtQueryInformationToken(token, information, buffer, size, &needed);
    CloseHandle(token);
    return status;
}

NTSTATUS sid_text(PSID sid, wchar_t* text, size_t capacity) {
    // With no room at all, even the terminator written on failure would land outside the buffer.
    if (capacity == 0) return status_buffer_overflow;
    // UNICODE_STRING counts bytes in 16 bits.
    const size_t usable = capacity < 0x7FFF ? capacity : 0x7FFF;
    UNICODE_STRING string = {0, static_cast<USHORT>(usable * sizeof(wchar_t)), text};
    NTSTATUS status = RtlConvertSidToUnicodeString(&string, sid, FALSE /* AllocateDestinationString */);
    // The call may or may not write a terminator (Wine 8 does, and asks
    // room for it); the text counts only with room for one after it.
    if (NT_SUCCESS(status) && string.Length / sizeof(wchar_t) >= usable) status = status_buffer_overflow;
    // Length is in bytes: "S-1-5-18" gives 16, so the terminator goes to index 8 and a capacity of
    // 9 is the least that passes. On failure the text becomes empty.
    text[NT_SUCCESS(status) ? string.Length / sizeof(wchar_t) : 0] = L'\0';
    return status;
}

bool read_owner_and_dacl(HANDLE object, void* buffer, ULONG capacity, PSID* owner, PACL* dacl) {
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | (dacl != nullptr ? DACL_SECURITY_INFORMATION : 0);
    ULONG needed = 0;
    // A buffer too small gives an error and no descriptor: nothing partial
    // is ever read.
    if (!NT_SUCCESS(NtQuerySecurityObject(object, wanted, buffer, capacity, &needed))) return false;
    BOOLEAN defaulted = FALSE;
    if (!NT_SUCCESS(RtlGetOwnerSecurityDescriptor(buffer, owner, &defaulted))) return false;
    if (dacl == nullptr) return true;
    BOOLEAN present = FALSE;
    if (!NT_SUCCESS(RtlGetDaclSecurityDescriptor(buffer, &present, dacl, &defaulted))) return false;
    // Without a DACL the call need not set the pointer, so it is cleared here rather than left
    // with an old value.
    if (!present) *dacl = nullptr;
    return true;
}
