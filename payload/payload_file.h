// Where the payload stream's bytes come from in the launcher itself.
#pragma once

// Opens the payload that lies in the file at `path`, `length` bytes from
// `offset`; the file must be the one the running image was loaded from.
// Ends the process when it cannot be read.
void payload_open_file(const wchar_t* path, unsigned long long offset, unsigned long long length);

// Parent, after the end marker, before anything runs from what was
// extracted: whether the payload ends exactly where its layout says and,
// when it was read from the file rather than mapped with the image, every
// byte of it has the identity that the build data names.
bool payload_is_whole();

// Whether the open payload is read from the executable's file (it lies after
// the image) rather than from the image the system mapped.
bool payload_read_from_file();
