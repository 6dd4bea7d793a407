// Writing archive entries below the target directory.
#pragma once

enum { ENTRY_PATH_CAPACITY = 4096 };

// target_dir, a backslash and entry_name: the full path of the current entry.
extern wchar_t entry_path[ENTRY_PATH_CAPACITY];

void build_entry_path();

// Reads the current entry's size and data from the payload stream and writes
// them to entry_path, creating the directories above it; returns the size.
// Ends the process when the file cannot be opened or written.
unsigned long long extract_entry();
