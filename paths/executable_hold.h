// The launcher's own executable file: held while the parent needs the file
// at its path to stay the one it runs from, and proved to hold the running
// image before anything is read or started from it.
#pragma once

#include <windows.h>

// Opens PATH for reading and shares it for reading only, so that while the
// handle is open nobody can write, rename or delete the file; then proves
// that the file holds the running image: its bytes before the payload, which
// starts PAYLOAD_START bytes into the file, must have the image digest of
// the build data. Ends the process with one line when the file cannot be
// opened or is another one.
HANDLE open_running_image_file(const wchar_t* path, unsigned long long payload_start);

// False for an image that onefile never packed: it has nothing to prove.
bool has_image_digest();

// Ends the process with the line that says the file is another one.
[[noreturn]] void fatal_swapped_executable();

// The image digest of FILE's first PAYLOAD_START bytes, computed as onefile
// computes it for the running image's layout; false when it cannot be read.
bool file_image_digest(HANDLE file, unsigned long long payload_start, unsigned char* digest);

// Where the running image's payload starts in its file.
unsigned long long own_payload_start();

// Parent: from its start until its child has been created, its own
// executable file cannot be renamed or replaced, and it is the running
// image. Released as soon as the child runs from it, so that an
// application may update its own executable while it runs.
void hold_own_executable();
void release_own_executable();

// The held file, or INVALID_HANDLE_VALUE.
HANDLE own_executable_handle();

// Where the held file is now, every link on the way resolved: the path to
// start a process of this executable from. The path the process was started
// by may go through a junction that its owner can point elsewhere while the
// file is held; none of the folders of this path can be renamed while the
// file in them is open. Ends the start with one line when that path cannot
// be had, does not name the held file when Windows reads it back, or is too
// long for the child to take.
const wchar_t* held_executable_path();
