// State of the run that the console control handler reads from its own
// thread; everything else lives in the file that uses it.
#pragma once

#include "launcher/run_paths.h"

#include <windows.h>

// Set once the payload stream is open, before anything is written below
// target_dir; a handler that sees it false has nothing to delete.
extern volatile bool cleanup_enabled;

// The running child, or null. Guarded by child_process_lock so that the
// handler never uses the handle after the main thread has closed it.
extern HANDLE child_process;
extern SRWLOCK child_process_lock;
