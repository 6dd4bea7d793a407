// The ntdll exports the launcher calls that mingw-w64's user-mode headers do
// not declare (they sit in its driver headers, which do not mix with
// <windows.h>), most of them in place of advapi32's. Every one is exported
// by ntdll from Windows Vista on. advapi32 stays out of the import table: under Wine 8 it brings
// sechost and ucrtbase into every process start (about 7 ms a process), and
// the launcher starts twice a run.
#pragma once

#include <windows.h>
#include <winternl.h>

// The literal exceeds a signed 32-bit value, hence the cast; the result is negative, so NT_SUCCESS
// rejects it although its severity is only a warning.
constexpr NTSTATUS status_buffer_overflow = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS status_buffer_too_small = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS status_object_name_not_found = static_cast<NTSTATUS>(0xC0000034);

// The position of each name is the number the system receives: KeyValuePartialInformation must
// stay 2.
typedef enum _KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation,
    KeyValueFullInformation,
    KeyValuePartialInformation
} KEY_VALUE_INFORMATION_CLASS;

// A header followed by DataLength bytes that start at Data, whose single element only marks the
// place. The text "abc" stored with its terminator has DataLength 8 and ends at offset 20. Stored
// text may lack a terminator, so readers must go by DataLength.
typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION;

extern "C" {
// Yields a real handle that the caller must close, even when ProcessHandle is the current
// process's pseudo handle.
NTSTATUS NTAPI NtOpenProcessToken(HANDLE ProcessHandle, ACCESS_MASK DesiredAccess, PHANDLE TokenHandle);
NTSTATUS NTAPI NtQueryInformationToken(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                       PVOID TokenInformation, ULONG TokenInformationLength, PULONG ReturnLength);
NTSTATUS NTAPI NtQuerySecurityObject(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                                     PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Length, PULONG LengthNeeded);
// The name in ObjectAttributes is relative to its root handle, or a full \Registry path when that
// root is null.
NTSTATUS NTAPI NtOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS NTAPI NtQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                               PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);

// The key handle returned belongs to the caller, who closes it.
NTSTATUS NTAPI RtlOpenCurrentUser(ACCESS_MASK DesiredAccess, PHANDLE CurrentUserKey);

NTSTATUS NTAPI RtlInitializeSid(PSID Sid, PSID_IDENTIFIER_AUTHORITY IdentifierAuthority, UCHAR SubAuthorityCount);
// Returns a pointer into the SID itself, so writing through it changes the SID; the index must be
// below the count given at initialisation.
PULONG NTAPI RtlSubAuthoritySid(PSID Sid, ULONG SubAuthority);
BOOLEAN NTAPI RtlEqualSid(PSID Sid1, PSID Sid2);

NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                    PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                                    FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                                    PUNICODE_STRING FileName, BOOLEAN RestartScan);
WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR SourceCharacter);
// A null Environment means the process's own variables. ReturnedLength, like the string lengths,
// counts bytes.
NTSTATUS NTAPI RtlExpandEnvironmentStrings_U(PVOID Environment, PCUNICODE_STRING Source, PUNICODE_STRING Destination,
                                             PULONG ReturnedLength);

// AclLength covers the header and all entries to be added; the list does not grow, so adding fails
// once it is full.
NTSTATUS NTAPI RtlCreateAcl(PACL Acl, ULONG AclLength, ULONG AclRevision);
NTSTATUS NTAPI RtlAddAccessAllowedAceEx(PACL Acl, ULONG AceRevision, ULONG AceFlags, ACCESS_MASK AccessMask, PSID Sid);
// Gives a pointer into the list, valid only as long as the list's memory.
NTSTATUS NTAPI RtlGetAce(PACL Acl, ULONG AceIndex, PVOID* Ace);

// Starts an absolute descriptor: the owner and DACL set afterwards are kept as pointers, so their
// memory must outlive its use.
NTSTATUS NTAPI RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Revision);
NTSTATUS NTAPI RtlSetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, PSID Owner, BOOLEAN OwnerDefaulted);
// A present but null Dacl grants everyone access, while a list without entries grants none.
NTSTATUS NTAPI RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, BOOLEAN DaclPresent, PACL Dacl,
                                            BOOLEAN DaclDefaulted);
// Only bits named in ControlBitsOfInterest change; the others keep their value.
NTSTATUS NTAPI RtlSetControlSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor,
                                               SECURITY_DESCRIPTOR_CONTROL ControlBitsOfInterest,
                                               SECURITY_DESCRIPTOR_CONTROL ControlBitsToSet);
NTSTATUS NTAPI RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, PSID* Owner,
                                             PBOOLEAN OwnerDefaulted);
// Dacl has meaning only when DaclPresent comes back true.
NTSTATUS NTAPI RtlGetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, PBOOLEAN DaclPresent, PACL* Dacl,
                                            PBOOLEAN DaclDefaulted);
}
