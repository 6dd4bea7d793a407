#include "launcher/program_launch.h"

#include "launcher/bounded_text.h"
#include "launcher/child_job.h"
#include "launcher/child_launch.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "paths/executable_hold.h"
#include "payload/build_data.h"

#include <windows.h>
#include <wchar.h>

enum { PROGRAM_COMMAND_LINE_CAPACITY = 32768 };

// CreateProcessW may write into the command line it is given.
static wchar_t program_command_line[PROGRAM_COMMAND_LINE_CAPACITY];

static const char launch_failure[] = "Error, couldn't launch program";

bool application_is_program() { return (build_flags & BUILD_FLAG_PROGRAM) != 0; }

bool program_is_running() {
    if (!application_is_program()) return false;
    AcquireSRWLockShared(&child_process_lock);
    const bool running = child_process != nullptr;
    ReleaseSRWLockShared(&child_process_lock);
    return running;
}

// The standard handles as the user gave them, the window's show state (a
// shortcut's "Run: Minimized" reaches a windowed program) and the
// shortcut's name. A windowed
// launcher started from the desktop has no standard handles: a console
// program then gets a console of its own, and with it that console's
// handles, which naming the absent ones would take away.
static void fill_startup(STARTUPINFOW* startup) {
    STARTUPINFOW own = {};
    own.cb = sizeof own;
    GetStartupInfoW(&own);
    startup->cb = sizeof *startup;
    startup->hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup->hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (startup->hStdInput != nullptr || startup->hStdOutput != nullptr || startup->hStdError != nullptr) {
        startup->dwFlags |= STARTF_USESTDHANDLES;
    }
    if (own.dwFlags & STARTF_USESHOWWINDOW) {
        startup->dwFlags |= STARTF_USESHOWWINDOW;
        startup->wShowWindow = own.wShowWindow;
    }
    // The shortcut the user clicked (or the AppUserModelID a starter named):
    // the taskbar groups the program's windows, its pins and jump lists
    // under it, as when that shortcut starts the program unpacked.
    const DWORD title_kinds = own.dwFlags & (STARTF_TITLEISLINKNAME | STARTF_TITLEISAPPID);
    if (title_kinds != 0 && own.lpTitle != nullptr) {
        startup->dwFlags |= title_kinds;
        startup->lpTitle = own.lpTitle;
        return;
    }
    // Started without one: the AppUserModelID the program was packed with
    // groups its windows under the application, not under the folder it
    // was extracted to.
    if (build_app_id[0] != L'\0') {
        startup->dwFlags |= STARTF_TITLEISAPPID;
        startup->lpTitle = const_cast<wchar_t*>(build_app_id);
    }
}

// A program left suspended would be waited for forever: one that cannot be
// resumed is ended and reported.
static void resume_program(const PROCESS_INFORMATION& program) {
    if (ResumeThread(program.hThread) != static_cast<DWORD>(-1)) return;
    const DWORD code = GetLastError();
    TerminateProcess(program.hProcess, code);
    fatal_system_error(launch_failure, code);
}

void launch_program() {
    text_copy(program_command_line, PROGRAM_COMMAND_LINE_CAPACITY, GetCommandLineW());
    STARTUPINFOW startup = {};
    fill_startup(&startup);
    HANDLE job = create_child_job();
    PROCESS_INFORMATION program = {};
    // No priority class: the program gets the one it would get if the user
    // had started it directly. Suspended until it is in the job. The path
    // lies below the final path of the directory the run holds (every link
    // resolved when the directory was taken), not the template's path: a link
    // in the folders above could have been changed since, and the held handle
    // keeps the directory itself from being renamed or replaced.
    if (!CreateProcessW(first_entry_path, program_command_line, nullptr /* lpProcessAttributes */,
                        nullptr /* lpThreadAttributes */, TRUE /* bInheritHandles: the standard handles */,
                        CREATE_SUSPENDED, nullptr /* lpEnvironment: ours, with the ZORBEL_ variables */,
                        nullptr /* lpCurrentDirectory: the user's */, &startup, &program)) {
        fatal_system_error(launch_failure, GetLastError());
    }
    // The payload has been read through the held file: from here on the
    // program may replace the executable.
    release_own_executable();
    child_created = process_time(program.hProcess, false);
    assign_child_to_job(job, program.hProcess);
    resume_program(program);
    CloseHandle(program.hThread);
    AcquireSRWLockExclusive(&child_process_lock);
    child_process = program.hProcess;
    child_process_id = program.dwProcessId;
    ReleaseSRWLockExclusive(&child_process_lock);
}
