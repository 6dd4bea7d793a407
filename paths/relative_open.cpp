#include "paths/relative_open.h"

#include <winternl.h>

HANDLE open_relative(HANDLE parent, const wchar_t* name, size_t name_length, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options, SECURITY_DESCRIPTOR* descriptor, DWORD* error) {
    // A component longer than the native string can count is no name at all.
    if (name_length == 0 || name_length > 32767) {
        *error = ERROR_INVALID_NAME;
        return nullptr;
    }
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
