// Whether a cached directory still holds the files its record lists, asked
// with one listing per folder instead of one query per file: a start of an
// application of 20,000 files pays for about as many folders as it has.
#pragma once

#include <windows.h>

// A name's UTF-16 unit as the file system compares names: folded to upper case.
wchar_t cache_folded_unit(wchar_t unit);

// Starts a check of the directory held as `directory` (listing rights);
// nothing is known of it yet.
void cache_check_start(HANDLE directory);

// True when the record's entry `name` (its UTF-16 units as packed, any
// case) is a plain file below the directory with `size` bytes: not missing,
// not of another size, not a directory, not a link or other reparse point,
// and no folder on its way is a link or missing.
bool cache_check_file(const wchar_t* name, unsigned long long size);

// Lets go of what the check still holds open below the directory.
void cache_check_finish();
