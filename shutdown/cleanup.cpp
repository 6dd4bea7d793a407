#include "shutdown/cleanup.h"

#include "launcher/program_launch.h"
#include "launcher/run_state.h"
#include "paths/handle_facts.h"
#include "shutdown/relaunch_watch.h"
#include "shutdown/remove_tree.h"

#include <windows.h>
#include <wchar.h>

enum { RETRY_TOTAL_MS = 2000, FIRST_PAUSE_MS = 2, RETRY_PAUSE_MS = 100, CHILD_GRACE_MS = 5000, IN_USE_PAUSE_MS = 250 };

// What keeps a directory is most often gone a moment later (the ended
// child's image being unmapped, a scanner closing a file): the pauses start
// short and double up to `longest`. False, without a pause, once `total`
// would be passed; a total of 0 never ends.
static bool pause_before_retry(DWORD* waited, DWORD longest, DWORD total) {
    if (total != 0 && *waited >= total) return false;
    DWORD pause = *waited < FIRST_PAUSE_MS ? static_cast<DWORD>(FIRST_PAUSE_MS) : *waited;
    if (pause > longest) pause = longest;
    if (total != 0 && pause > total - *waited) pause = total - *waited;
    Sleep(pause);
    *waited += pause;
    return true;
}

// Set before the child is stopped, so that the main thread, whose wait ends
// with the child, sees it before it picks the exit status.
static volatile bool run_interrupted = false;

BOOL WINAPI console_ctrl_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // A packed program shares this console and gets the same event. What
        // it means is the program's to decide, as when it runs alone (an
        // interpreter stops the running code and goes on): the run waits on
        // and passes on whatever status the program ends with, which is
        // 0xC000013A when the event ended it.
        if (program_is_running()) return TRUE;
        [[fallthrough]];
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

void (*cleanup_before_reopen_top)() = nullptr;

// The held handle cannot delete, and shares no deletion with anyone, us
// included (see create_target_directory): so the emptied directory is
// opened once more by its name in the held folder it was made in, after the
// held handle is closed, and removed only when it is still the very
// directory that was held: on the same volume, the same file id. Whatever
// someone may have put at that name meanwhile stays.
static void remove_emptied_top() {
    const uint64_t held = handle_file_id(target_dir_handle);
    CloseHandle(target_dir_handle);
    target_dir_handle = nullptr;
    if (cleanup_before_reopen_top != nullptr) cleanup_before_reopen_top();
    const wchar_t* last_backslash = wcsrchr(target_dir, L'\\');
    if (held == 0 || target_parent_handle == nullptr || last_backslash == nullptr) return;
    DWORD error = 0;
    HANDLE top = open_subdirectory_for_removal(target_parent_handle, last_backslash + 1, &error);
    if (top == nullptr) return;
    if (handle_file_id(top) == held) remove_tree_at(top);
    CloseHandle(top);
}

// Only what the parent holds is removed, through its handle: never a
// directory found by name, which someone else may have made or swapped in.
// One removal at a time; whoever comes second finds the handle gone.
// False only when `only_when_unused` and a file in it is in use.
static bool remove_held_directory(bool only_when_unused) {
    AcquireSRWLockExclusive(&target_dir_lock);
    if (target_dir_handle == nullptr) {
        ReleaseSRWLockExclusive(&target_dir_lock);
        return true;
    }
    // A process the application started from its own executable joins the
    // run and loads from this directory, outside the child's job.
    if (only_when_unused && directory_in_use(target_dir_handle)) {
        ReleaseSRWLockExclusive(&target_dir_lock);
        return false;
    }
    // A file still open in the child's last moments (or held by a scanner)
    // keeps its directory; the walk is repeated while something stays.
    bool emptied = empty_tree_at(target_dir_handle);
    DWORD waited = 0;
    while (!emptied && pause_before_retry(&waited, RETRY_PAUSE_MS, RETRY_TOTAL_MS)) {
        emptied = empty_tree_at(target_dir_handle);
    }
    if (emptied) {
        remove_emptied_top();
    } else {
        // What stays is left to a later launch's sweep.
        CloseHandle(target_dir_handle);
        target_dir_handle = nullptr;
    }
    ReleaseSRWLockExclusive(&target_dir_lock);
    return true;
}

unsigned long run_exit_code(unsigned long child_exit_code) {
    MemoryBarrier();
    return run_interrupted ? STATUS_CONTROL_C_EXIT : child_exit_code;
}

void cleanup_target() {
    if (!stop_child_after_grace()) return;
    if (!cleanup_enabled) return;
    // On a console event the process is about to end: a directory still in
    // use after the retries (a terminated child's image may take a moment to
    // go) stays for a later sweep rather than keep the event waiting.
    DWORD waited = 0;
    while (!remove_held_directory(true)) {
        if (!pause_before_retry(&waited, RETRY_PAUSE_MS, RETRY_TOTAL_MS)) return;
    }
}

void end_interrupted_run() {
    run_interrupted = true;
    MemoryBarrier();
    cleanup_target();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void cleanup_target_when_unused() {
    if (!cleanup_enabled) return;
    DWORD waited = 0;
    while (application_relaunch_running() || !remove_held_directory(true)) {
        pause_before_retry(&waited, IN_USE_PAUSE_MS, 0 /* total: as long as it is in use */);
    }
}
