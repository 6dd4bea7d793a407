// The launcher's questions about accounts and permissions, asked of ntdll
// (ntdll_calls.h): the well-known accounts' SIDs, this process's token, a
// SID as text, and the owner and DACL of what a handle holds.
#pragma once

#include <windows.h>
#include <winternl.h>  // NTSTATUS, NT_SUCCESS

enum {
    ACCOUNT_SID_CAPACITY = SECURITY_MAX_SID_SIZE,
    // TOKEN_USER or TOKEN_OWNER and the SID that follows it.
    TOKEN_SID_CAPACITY = 256,
    // A self-relative descriptor with an owner alone, and with an owner and
    // any DACL (an ACL's size is a 16-bit count).
    OWNER_DESCRIPTOR_CAPACITY = 256,
    OWNER_AND_DACL_DESCRIPTOR_CAPACITY = 256 + 65536,
};

enum well_known_account { ACCOUNT_SYSTEM, ACCOUNT_ADMINISTRATORS, ACCOUNT_OWNER_RIGHTS };

// `account`'s SID (S-1-5-18, S-1-5-32-544, S-1-3-4), written into `sid`.
PSID well_known_sid(well_known_account account, unsigned char (&sid)[ACCOUNT_SID_CAPACITY]);

// `information` of this process's token (TokenUser, TokenOwner,
// TokenElevation, ...) into `buffer` of `size` bytes. Returns the NTSTATUS.
NTSTATUS read_own_token(TOKEN_INFORMATION_CLASS information, void* buffer, ULONG size);

// `sid` as text ("S-1-5-21-..."), terminated, into `text` of `capacity`
// characters. Returns the NTSTATUS (STATUS_BUFFER_OVERFLOW when it does not fit).
NTSTATUS sid_text(PSID sid, wchar_t* text, size_t capacity);

// The owner and, when `dacl` is not null, the DACL of what `object` (a handle
// with READ_CONTROL) holds, read into `buffer` (`capacity` bytes, 8-aligned,
// kept while they are used). False when they cannot be read, or not whole.
// *owner is null when there is no owner; *dacl is null when there is no DACL,
// which grants everyone every right.
bool read_owner_and_dacl(HANDLE object, void* buffer, ULONG capacity, PSID* owner, PACL* dacl);
