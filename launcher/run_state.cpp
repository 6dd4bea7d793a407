#include "launcher/run_state.h"

wchar_t target_dir[TARGET_DIR_CAPACITY];
wchar_t first_entry_path[FIRST_ENTRY_PATH_CAPACITY];
volatile bool cleanup_enabled = false;
HANDLE child_process = nullptr;
SRWLOCK child_process_lock = SRWLOCK_INIT;
