// A cached directory's check shared between the parent and its child. Wine
// and Windows answer a folder listing entry by entry, so the check of a
// large application costs about as much per file as the system takes to
// tell one file's size: the parent starts its child at once and each checks
// a part of the record on its own processor, while the child's process is
// made. The child only checks: it tells the parent and ends, and the
// parent, once both parts are whole, runs the application in its own
// process as after a check of its own; on any damage the child is ended and
// the directory repaired.
#pragma once

#include <windows.h>

// A record of at least this many bytes is worth a shared check; a smaller
// one the parent checks alone and then runs the application in its own
// process. A test image's seam may lower it.
enum : unsigned long long { SHARED_CHECK_MIN_RECORD_BYTES = 512 * 1024 };
extern unsigned long long shared_check_min_record_bytes;

// Parent, with the cached directory held as `directory` and target_dir its
// final path: true when its record names this payload and every file is
// whole. For a record of shared_check_min_record_bytes or more a child
// checks a part; whatever the answer, no child is left to wait for after it.
bool cache_matches_with_child(HANDLE directory);

// Child, before it loads anything: when the parent left it a part of the
// check, checks it, tells the parent whether it is whole and ends this
// process, having loaded nothing. Returns only when no part was left.
void check_child_part();
