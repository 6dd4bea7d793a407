/*
 * Defines the storage behind the run's shared paths, handles and locks; the starting values stand
 * for no child, no held directory and nothing to clean up.
 */
#include "launcher/run_state.h"

wchar_t target_dir[TARGET_DIR_CAPACITY];
wchar_t first_entry_path[FIRST_ENTRY_PATH_CAPACITY];
wchar_t first_entry_name[FIRST_ENTRY_NAME_CAPACITY];
volatile bool cleanup_enabled = false;
HANDLE child_process = nullptr;
DWORD child_process_id = 0;
unsigned long long child_created = 0;
unsigned long long child_ended = 0;
SRWLOCK child_process_lock = SRWLOCK_INIT;
HANDLE target_dir_handle = nullptr;
HANDLE target_parent_handle = nullptr;
SRWLOCK target_dir_lock = SRWLOCK_INIT;
