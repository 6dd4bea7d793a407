// The run's two paths, apart from the Windows-only state of run_state.h so
// that code which needs nothing of Windows can read them.
#pragma once

enum { TARGET_DIR_CAPACITY = 4096, FIRST_ENTRY_PATH_CAPACITY = 4096, FIRST_ENTRY_NAME_CAPACITY = 1024 };

// Full path of the target directory; final before the console handler is
// registered and never written afterwards.
extern wchar_t target_dir[TARGET_DIR_CAPACITY];

// Full path of the first archive entry (the application DLL); empty until
// place_first_entry.
extern wchar_t first_entry_path[FIRST_ENTRY_PATH_CAPACITY];

// The first archive entry's name as packed; empty until known. Only proven
// bytes set it: the parent's own extraction, a cached directory's record,
// or, in a proven child, the parent's word (first_entry_variable).
extern wchar_t first_entry_name[FIRST_ENTRY_NAME_CAPACITY];
