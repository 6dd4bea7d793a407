#include "paths/relative_open.h"

#include <winternl.h>

static HANDLE native_open(HANDLE parent, const wchar_t* name, size_t name_length, ACCESS_MASK access, ULONG share,
                          ULONG disposition, ULONG options, SECURITY_DESCRIPTOR* descriptor, DWORD* error) {
    UNICODE_STRING relative;
    relative.Buffer = const_cast<wchar_t*>(name);
    relative.Length = static_cast<USHORT>(name_length * sizeof(wchar_t));
    relative.MaximumLength = relative.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, parent, descriptor);
    IO_STATUS_BLOCK status_block = {};
    HANDLE opened = nullptr;
    const NTSTATUS status = NtCreateFile(
        &opened, access | SYNCHRONIZE, &attributes, &status_block, nullptr /* AllocationSize */,
        FILE_ATTRIBUTE_NORMAL, share, disposition,
        options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
        nullptr /* EaBuffer */, 0 /* EaLength */);
    if (status < 0) {
        *error = RtlNtStatusToDosError(status);
        return nullptr;
    }
    return opened;
}

HANDLE open_relative(HANDLE parent, const wchar_t* name, size_t name_length, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options, SECURITY_DESCRIPTOR* descriptor, DWORD* error) {
    // A component longer than the native string can count is no name at all;
    // an empty one would open the parent itself.
    if (name_length == 0 || name_length > 32767) {
        *error = ERROR_INVALID_NAME;
        return nullptr;
    }
    return native_open(parent, name, name_length, access, share, disposition, options, descriptor, error);
}

HANDLE reopen_held(HANDLE held, ACCESS_MASK access, ULONG share, ULONG options, DWORD* error) {
    // The native open of an empty name relative to a handle opens that
    // handle's own object.
    return native_open(held, L"", 0, access, share, FILE_OPEN, options, nullptr /* descriptor */, error);
}
