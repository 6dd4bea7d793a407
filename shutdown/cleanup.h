// Removal of the target directory, at the end of the parent's run and on
// console control events.
#pragma once

#include <windows.h>

// Registered by the parent. Runs cleanup_target for Ctrl+C, Ctrl+Break,
// console close, log-off and shutdown, and returns FALSE so that the
// system's default handling still ends the process. While a packed program
// runs, Ctrl+C and Ctrl+Break are the program's alone: TRUE, nothing done.
BOOL WINAPI console_ctrl_handler(DWORD event);

// Gives a running child 5 s to end (then terminates it with 0xC000013A, the
// status of a console program ended by Ctrl+C); a child that cannot be seen
// to end keeps its files. Then, unless a process still uses a file directly
// in it (given about 2 s to end), empties the directory the parent holds
// (target_dir_handle) through that handle, retrying for about 2 s while
// something remains, closes the handle and removes the directory if what is
// at target_dir then is still the one that was held. A directory in use, or
// one the parent does not hold, is left alone.
void cleanup_target();

// Tests only: called once the held handle is closed, before the emptied
// directory is opened again by its name (another process's moment).
extern void (*cleanup_before_reopen_top)();

// Ends the parent's run as a console event would, from the main thread (the
// progress window's Cancel): cleanup_target, then exit with 0xC000013A. Call
// it while no extracted file is open, or the directory stays for a sweep.
[[noreturn]] void end_interrupted_run();

// The end of the parent's run: waits while the application's relaunch of
// this executable still runs (application_relaunch_running) or a process
// still uses a file directly in the target directory, then removes it like
// cleanup_target.
void cleanup_target_when_unused();

// The parent's exit status: the child's, or 0xC000013A once a console event
// has interrupted the run (whatever the stopped child returned, so that an
// interrupted run never reports success).
unsigned long run_exit_code(unsigned long child_exit_code);
