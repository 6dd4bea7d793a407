// Removal of the target directory, at the end of the parent's run and on
// console control events.
#pragma once

#include <windows.h>

// Registered by the parent. Runs cleanup_target for Ctrl+C, Ctrl+Break,
// console close, log-off and shutdown; always returns FALSE so that the
// system's default handling still ends the process.
BOOL WINAPI console_ctrl_handler(DWORD event);

// Gives a running child 5 s to end (then terminates it with 0xC000013A, the
// status of a console program ended by Ctrl+C), then removes target_dir and
// all it holds (links removed as links, never followed), retrying for about
// 2 s while it remains. A child that cannot be seen to end keeps its files.
void cleanup_target();

// The parent's exit status: the child's, or 0xC000013A once a console event
// has interrupted the run (whatever the stopped child returned, so that an
// interrupted run never reports success).
unsigned long run_exit_code(unsigned long child_exit_code);
