#include "shutdown/cleanup.h"

#include "launcher/run_state.h"
#include "shutdown/remove_tree.h"

enum { DELETE_RETRIES = 20, RETRY_PAUSE_MS = 100, CHILD_GRACE_MS = 5000 };

BOOL WINAPI console_ctrl_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        cleanup_target();
        break;
    default:
        break;
    }
    return FALSE;
}

static void give_grace_then_terminate(HANDLE child) {
    if (WaitForSingleObject(child, CHILD_GRACE_MS) != WAIT_OBJECT_0) TerminateProcess(child, 0);
}

// The handler works on its own duplicate of the child's handle: the main
// thread, blocked in its own wait, still reads the exit code from the
// original and is the only one to close it.
static void stop_child_after_grace() {
    HANDLE own = nullptr;
    AcquireSRWLockExclusive(&child_process_lock);
    if (child_process != nullptr &&
        !DuplicateHandle(GetCurrentProcess(), child_process, GetCurrentProcess(), &own, 0 /* dwDesiredAccess */,
                         FALSE /* bInheritHandle */, DUPLICATE_SAME_ACCESS)) {
        // No handle of its own: the lock stays held, so the original cannot
        // be closed under the wait.
        own = nullptr;
        give_grace_then_terminate(child_process);
    }
    ReleaseSRWLockExclusive(&child_process_lock);
    if (own == nullptr) return;
    give_grace_then_terminate(own);
    CloseHandle(own);
}

static bool target_dir_remains() {
    DWORD attributes = GetFileAttributesW(target_dir);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void cleanup_target() {
    stop_child_after_grace();
    if (!cleanup_enabled) return;
    // A file still open in the child's last moments (or held by a scanner)
    // keeps its directory; the walk is repeated while the directory stays.
    remove_tree(target_dir);
    for (int attempt = 0; attempt < DELETE_RETRIES; attempt++) {
        if (!target_dir_remains()) return;
        Sleep(RETRY_PAUSE_MS);
        remove_tree(target_dir);
    }
}
