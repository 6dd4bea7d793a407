// The system's list of running processes, read in one call: each process's
// id and the id recorded for the process that created it (which another
// process may have been given since).
#pragma once

#include <windows.h>

// Fills at most `capacity` entries and returns how many; 0 when the list
// cannot be read.
int read_process_list(DWORD* process_ids, DWORD* parent_ids, int capacity);
