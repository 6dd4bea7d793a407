// The cached directory's record file (.onefile-record, laid out by
// cache_record.h): written while a working directory is filled, read back
// by later starts.
#pragma once

#include "payload/cache/cache_record.h"

#include <windows.h>
#include <stdint.h>

// What every build of one application packed with the same template shares,
// and builds of other applications or templates do not: FNV-1a over the
// template as written (its {VERSION} unexpanded), the company and the
// product texts. The record carries it.
uint64_t cache_template_key();

// Over the empty record that create_target_directory placed in the working
// directory held as target_dir_handle: the header.
void cache_record_begin();

// One extracted file's entry.
void cache_record_add(const wchar_t* name, unsigned long long size);

// The record's size in bytes; 0 when it cannot be had.
unsigned long long cache_record_size(HANDLE directory);

// The end and its count of entries; the record is on disk afterwards.
void cache_record_finish(unsigned long long count);

// The header of the record in the directory held as `directory`, read
// into `reader`; false when there is no whole one.
bool cache_record_read_header(HANDLE directory, cache_record_reader& reader);

// Writes the time now into the record's last use, when it can: a directory
// its account may not write is used all the same.
void cache_record_mark_used(HANDLE directory);

// Reads the record's first entry, the application, into first_entry_name:
// a directory whose record names this payload holds what its extraction
// wrote, so its first entry is the payload's first. False when the record
// has no header naming this payload followed by an entry.
bool cache_record_read_first_name(HANDLE directory);

// True when the record in the directory held as `directory` names this
// payload, ends where it should, and every file it lists is there with its
// size (see cache_check_file). Read relative to the handle, as the files are.
bool cache_record_matches(HANDLE directory);

// Calls `each` with every file name the record in the directory held as
// `directory` lists, whatever payload it names. False, after the names read
// so far, when the record is missing, damaged or cut short.
bool cache_record_each_name(HANDLE directory, void (*each)(const wchar_t* name, size_t length));

// A part of the record, from an entry's first byte (or 0: the header's)
// on, and how many entries come before it. Two processes can check a
// large record's two parts side by side.
struct cache_record_part {
    uint64_t at;
    uint64_t entries_before;
};
constexpr uint64_t CACHE_RECORD_TO_END = UINT64_MAX;

// The later part: where the first entry at or past `percent` of the
// record's bytes starts (or the end item, when no entry does). False when
// the record holds no whole header naming this payload or is cut short
// before that point.
bool cache_record_split(HANDLE directory, unsigned percent, cache_record_part* later);

// cache_record_matches for the entries from `from` up to offset `to`, which
// must be an entry's first byte; CACHE_RECORD_TO_END: through the end item,
// with nothing after it. From 0 the header must name this payload.
bool cache_record_part_matches(HANDLE directory, const cache_record_part& from, uint64_t to);
