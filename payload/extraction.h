// Writing archive entries below the target directory.
#pragma once

enum { ENTRY_PATH_CAPACITY = 4096 };

// target_dir, a backslash and entry_name: the full path of the current entry.
extern wchar_t entry_path[ENTRY_PATH_CAPACITY];

void build_entry_path();

// first_entry_path from target_dir and first_entry_name, which must be a
// safe name (the same check as every entry's). Uses entry_name and entry_path.
void place_first_entry();

// Reads the current entry's size and data from the payload stream and writes
// them to entry_path, creating the directories above it; returns the size.
// The file and its directories are created relative to target_dir_handle,
// one name at a time (entry_path only names them in messages). Ends the
// process when the file cannot be opened or written.
unsigned long long extract_entry();

// After the last entry: lets go of the directory the last entry went into,
// so that nothing below target_dir_handle stays open (a directory with an
// open handle below cannot be renamed or removed).
void finish_extraction();

// After the end marker: finish_extraction, then the payload is proved whole
// (payload_is_whole) and closed. A payload that is not whole ends the run
// with one line and status 2, and the directory it went into (held as
// target_dir_handle) is removed first: nothing extracted from it may run,
// or be found by a later start.
void close_extracted_payload();
