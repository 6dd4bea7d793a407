// Removal of the target directory, at the end of the parent's run and on
// console control events.
#pragma once

#include <windows.h>

// Registered by the parent. Runs cleanup_target for Ctrl+C, Ctrl+Break,
// console close, log-off and shutdown; always returns FALSE so that the
// system's default handling still ends the process.
BOOL WINAPI console_ctrl_handler(DWORD event);

// Gives a running child 5 s to end (then terminates it with exit code 0),
// then removes target_dir and all it holds (links removed as links, never
// followed), retrying for about 2 s while it remains.
void cleanup_target();
