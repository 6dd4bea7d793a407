// Starting the launcher's own executable again as the child, and waiting for it.
#pragma once

enum { CHILD_COMMAND_LINE_CAPACITY = 32768 };

extern wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

// Publishes the application's variables, rebuilds the command line with the
// module path as first argument and starts the child with the parent's
// standard handles. On return child_process holds the child's handle.
void launch_child();

// launch_child for a child that only helps the parent (it checks part of a
// cached directory and ends): the executable stays held, so that a child
// started later is made from the same proved file. False, with nothing
// started, when the system refuses a second process (a job that allows one
// active process, say): the parent then does the child's part itself.
bool launch_child_keeping_hold();

// Appends one argument to child_command_line so that CommandLineToArgvW and
// the C runtime split it back unchanged.
void append_quoted_argument(const wchar_t* argument);

// Empties child_command_line.
void reset_child_command_line();

// When PROCESS was created or (ENDED) ended, in 100 ns units since 1601, as
// process times are given; 0 when unknown.
unsigned long long process_time(void* process, bool ended);

// Waits for the child without a time limit; its exit code, or 1 if it
// cannot be read. A failed wait ends the process (status 2).
unsigned long wait_for_child();
