// State of the run that the console control handler reads from its own
// thread; everything else lives in the file that uses it.
#pragma once

#include <windows.h>

enum { TARGET_DIR_CAPACITY = 4096, FIRST_ENTRY_PATH_CAPACITY = 4096 };

// Full path of the target directory; final before the console handler is
// registered and never written afterwards.
extern wchar_t target_dir[TARGET_DIR_CAPACITY];

// Full path of the first archive entry (the application DLL); empty until met.
extern wchar_t first_entry_path[FIRST_ENTRY_PATH_CAPACITY];

// Set once the payload stream is open, before anything is written below
// target_dir; a handler that sees it false has nothing to delete.
extern volatile bool cleanup_enabled;

// The running child, or null. Guarded by child_process_lock so that the
// handler never uses the handle after the main thread has closed it.
extern HANDLE child_process;
extern SRWLOCK child_process_lock;
