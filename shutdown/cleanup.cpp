#include "shutdown/cleanup.h"

#include "launcher/program_launch.h"
#include "launcher/run_state.h"
#include "shutdown/relaunch_watch.h"
#include "shutdown/remove_tree.h"

#include <windows.h>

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

static bool file_id(HANDLE handle, BY_HANDLE_FILE_INFORMATION* id) {
    return GetFileInformationByHandle(handle, id) != 0;
}

static bool same_file_id(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The held directory's identity, read while the child starts: the volume's
// serial number in it costs Wine (8.0) a call to its mount manager, 1 to 2
// ms, which the child's start on the other core hides.
static BY_HANDLE_FILE_INFORMATION held_identity;
static bool held_identity_known = false;

void remember_target_identity() {
    AcquireSRWLockExclusive(&target_dir_lock);
    if (target_dir_handle != nullptr) held_identity_known = file_id(target_dir_handle, &held_identity);
    ReleaseSRWLockExclusive(&target_dir_lock);
}

// The held handle cannot delete, and shares no deletion with anyone, us
// included (see create_target_directory): so the emptied directory is
// opened once more by name after the held handle is closed, and removed
// only when it is still the very directory that was held. Whatever someone
// may have put at that name meanwhile stays.
static void remove_emptied_top() {
    const bool known = held_identity_known || file_id(target_dir_handle, &held_identity);
    CloseHandle(target_dir_handle);
    target_dir_handle = nullptr;
    DWORD error = 0;
    HANDLE top = open_directory_for_removal(target_dir, &error);
    if (top == nullptr) return;
    BY_HANDLE_FILE_INFORMATION found;
    if (known && file_id(top, &found) && same_file_id(held_identity, found)) remove_tree_at(top);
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
