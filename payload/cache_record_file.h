// The cached directory's record file (.onefile-record, laid out by
// cache_record.h): written while a working directory is filled, read back
// by later starts.
#pragma once

#include "payload/cache_record.h"

#include <windows.h>

// Over the empty record that create_target_directory placed in the working
// directory held as target_dir_handle: the header.
void cache_record_begin();

// One extracted file's entry.
void cache_record_add(const wchar_t* name, unsigned long long size);

// The end and its count of entries; the record is on disk afterwards.
void cache_record_finish(unsigned long long count);

// The header of the record in the directory held as `directory`, read
// into `reader`; false when there is no whole one.
bool cache_record_read_header(HANDLE directory, cache_record_reader& reader);

// Writes the time now into the record's last use, when it can: a directory
// its account may not write is used all the same.
void cache_record_mark_used(HANDLE directory);

// True when the record in the directory held as `directory` names this
// payload, ends where it should, and every file it lists is there with its
// size (see cache_check_file). Read relative to the handle, as the files are.
bool cache_record_matches(HANDLE directory);
