#include "launcher/program_launch.h"

#include "launcher/bounded_text.h"
#include "launcher/child_job.h"
#include "launcher/child_launch.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "paths/environment.h"
#include "paths/executable_hold.h"
#include "payload/build_data.h"
#include "payload/cached_directory.h"

#include <windows.h>
#include <wchar.h>

enum { PROGRAM_PATH_CAPACITY = 4096, PROGRAM_COMMAND_LINE_CAPACITY = 32768 };

static wchar_t program_path[PROGRAM_PATH_CAPACITY];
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

// A cached run that found its directory ready, or made it, has read no
// name yet: the record this start proved names the program.
static const wchar_t* first_entry_name() {
    if (first_entry_path[0] == L'\0') find_cached_first_entry();
    return first_entry_path + text_length_within(target_dir, TARGET_DIR_CAPACITY) + 1;
}

// target_dir is the final path of the directory the run holds (every link
// resolved when the directory was taken), not the template's path: a link
// in the folders above could have been changed since, and the held handle
// keeps the directory itself from being renamed or replaced.
static void find_program_path() {
    const wchar_t* name = first_entry_name();
    text_copy(program_path, PROGRAM_PATH_CAPACITY, target_dir);
    text_append_char(program_path, PROGRAM_PATH_CAPACITY, L'\\');
    text_append(program_path, PROGRAM_PATH_CAPACITY, name);
}

// The standard handles as the user gave them, and the window's show state
// (a shortcut's "Run: Minimized" reaches a windowed program). A windowed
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
    find_program_path();
    text_copy(program_command_line, PROGRAM_COMMAND_LINE_CAPACITY, GetCommandLineW());
    STARTUPINFOW startup = {};
    fill_startup(&startup);
    // A relaunch of this executable by the program proves its parent
    // through this inherited handle, and so joins the run.
    publish_parent_handle();
    HANDLE job = create_child_job();
    PROCESS_INFORMATION program = {};
    // No priority class: the program gets the one it would get if the user
    // had started it directly. Suspended until it is in the job.
    if (!CreateProcessW(program_path, program_command_line, nullptr /* lpProcessAttributes */,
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
