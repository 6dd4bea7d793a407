#include "shutdown/cleanup.h"

#include "launcher/run_state.h"
#include "shutdown/remove_tree.h"

enum { DELETE_RETRIES = 20, RETRY_PAUSE_MS = 100, CHILD_GRACE_MS = 5000 };

// Set before the child is stopped, so that the main thread, whose wait ends
// with the child, sees it before it picks the exit status.
static volatile bool run_interrupted = false;

BOOL WINAPI console_ctrl_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        run_interrupted = true;
        MemoryBarrier();
        cleanup_target();
        break;
    default:
        break;
    }
    return FALSE;
}

// True once the child has surely ended. Termination takes effect
// asynchronously, and a wait that fails proves nothing: in both cases its
// files may still be in use, and nothing may be removed under it.
static bool end_child_after_grace(HANDLE child) {
    if (WaitForSingleObject(child, CHILD_GRACE_MS) == WAIT_OBJECT_0) return true;
    // The status a console program ended by Ctrl+C gets: never mistaken for success.
    TerminateProcess(child, STATUS_CONTROL_C_EXIT);
    return WaitForSingleObject(child, CHILD_GRACE_MS) == WAIT_OBJECT_0;
}

// The handler works on its own duplicate of the child's handle: the main
// thread, blocked in its own wait, still reads the exit code from the
// original and is the only one to close it. True when no child runs any more.
static bool stop_child_after_grace() {
    HANDLE own = nullptr;
    bool ended = true;
    AcquireSRWLockExclusive(&child_process_lock);
    if (child_process != nullptr &&
        !DuplicateHandle(GetCurrentProcess(), child_process, GetCurrentProcess(), &own, 0 /* dwDesiredAccess */,
                         FALSE /* bInheritHandle */, DUPLICATE_SAME_ACCESS)) {
        // No handle of its own: the lock stays held, so the original cannot
        // be closed under the wait.
        own = nullptr;
        ended = end_child_after_grace(child_process);
    }
    ReleaseSRWLockExclusive(&child_process_lock);
    if (own == nullptr) return ended;
    ended = end_child_after_grace(own);
    CloseHandle(own);
    return ended;
}

static bool target_dir_remains() {
    DWORD attributes = GetFileAttributesW(target_dir);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

unsigned long run_exit_code(unsigned long child_exit_code) {
    MemoryBarrier();
    return run_interrupted ? STATUS_CONTROL_C_EXIT : child_exit_code;
}

void cleanup_target() {
    if (!stop_child_after_grace()) return;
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
