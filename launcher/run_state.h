// State of the run that the console control handler reads from its own
// thread; everything else lives in the file that uses it.
#pragma once

#include "launcher/run_paths.h"

#include <windows.h>

// Set once the parent holds target_dir_handle; a handler that sees it false
// has nothing to delete.
extern volatile bool cleanup_enabled;

// The running child, or null. Guarded by child_process_lock so that the
// handler never uses the handle after the main thread has closed it.
extern HANDLE child_process;
extern SRWLOCK child_process_lock;

// The child's process id, 0 until it is started; kept after it ends, to
// find the processes it started (see application_relaunch_running).
extern DWORD child_process_id;

// When the child was created and when it ended (100 ns units since 1601; 0
// until known): a process id alone names whoever has it now, and ids are
// reused, so only processes made while the child lived count as its own.
extern unsigned long long child_created;
extern unsigned long long child_ended;

// The parent's handle on the target directory from its creation to the end
// of the clean-up (see create_target_directory), or null. The clean-up
// empties the tree through it, under target_dir_lock, closes it and removes
// the directory itself only if what then has its name in
// target_parent_handle is the same one.
extern HANDLE target_dir_handle;
extern SRWLOCK target_dir_lock;

// The folder the target directory was made in, held from then on and shared
// with everyone: the clean-up opens the emptied directory again by its name
// inside this very folder, so no folder above can have been swapped for a
// link to another volume meanwhile.
extern HANDLE target_parent_handle;
