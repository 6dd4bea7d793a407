// What an open handle's file or directory is, asked without the volume's
// serial number: GetFileInformationByHandle asks for that too, and Wine
// (8.0) fetches it from its mount manager, another process, at 1 to 2 ms per
// call, several times in each start.
#pragma once

#include <windows.h>
#include <stdint.h>

// The attributes; INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD handle_attributes(HANDLE handle);

// The file system's id of the file or directory on its volume (the index
// number); 0 when it cannot be read.
uint64_t handle_file_id(HANDLE handle);
