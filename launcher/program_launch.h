// Starting a packed program: an executable, not a DLL, as the application.
// The parent starts it itself, in place of a child running this launcher
// again, so one process fewer stands between the user and the program.
#pragma once

// Whether onefile packed a program (the build data's BUILD_FLAG_PROGRAM).
bool application_is_program();

// True while the program runs: a console event then belongs to it.
bool program_is_running();

// Starts the first archive entry from the directory that the run holds,
// with the command line exactly as the user typed it (argv[0], quoting and
// wildcards are the program's own runtime's to read), the user's current
// directory, standard handles and environment, inside the job that ends it
// with this process. On return child_process holds its handle. Ends the
// process with a report when it cannot be started.
void launch_program();
