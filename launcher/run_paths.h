// The run's two paths, apart from the Windows-only state of run_state.h so
// that code which needs nothing of Windows can read them.
#pragma once

enum { TARGET_DIR_CAPACITY = 4096, FIRST_ENTRY_PATH_CAPACITY = 4096 };

// Full path of the target directory; final before the console handler is
// registered and never written afterwards.
extern wchar_t target_dir[TARGET_DIR_CAPACITY];

// Full path of the first archive entry (the application DLL); empty until met.
extern wchar_t first_entry_path[FIRST_ENTRY_PATH_CAPACITY];
