// Where the payload stream's bytes come from in the launcher itself.
#pragma once

// Opens the payload that lies in the file at `path`, `length` bytes from
// `offset`; the file must be the one the running image was loaded from.
// Ends the process when it cannot be read.
void payload_open_file(const wchar_t* path, unsigned long long offset, unsigned long long length);
