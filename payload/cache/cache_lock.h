// The cached mode's lock: a named mutex derived from the final directory's
// path, under which one start at a time examines, extracts and swaps.
#pragma once

#include <windows.h>

// Waits (up to a minute) for the lock of `final_dir`. The owner that died
// holding it leaves it abandoned, which is ours then: whatever it left half
// done is a working directory, which the sweep takes. Null with *usable
// true: no lock to wait for (elevated, the name was taken by a mutex that
// Administrators do not own); null with *usable false: the run falls back
// to a per-run directory.
HANDLE acquire_cache_lock(const wchar_t* final_dir, bool* usable);

// Lets go of what acquire_cache_lock returned (null included).
void release_cache_lock(HANDLE lock);

// The descriptor an elevated start gives its lock: owned by Administrators,
// SYSTEM and Administrators alone may use it. Null when it cannot be built.
SECURITY_DESCRIPTOR* cache_lock_descriptor();
