/*
 * Each query fills a stack structure from the open handle alone and turns failure into a sentinel
 * that callers must test for.
 */
#include "paths/handle_facts.h"

#include <winternl.h>

DWORD handle_attributes(HANDLE handle) {
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return INVALID_FILE_ATTRIBUTES;
    return basic.FileAttributes;
}

uint64_t handle_file_id(HANDLE handle) {
    FILE_INTERNAL_INFORMATION internal;
    IO_STATUS_BLOCK status_block;
    // Failing NTSTATUS values are negative.
    if (NtQueryInformationFile(handle, &status_block, &internal, sizeof internal, FileInternalInformation) < 0) return 0;
    return static_cast<uint64_t>(internal.IndexNumber.QuadPart);
}
