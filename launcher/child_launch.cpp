#include "launcher/child_launch.h"

#include "launcher/bounded_text.h"
#include "launcher/child_job.h"
#include "launcher/command_line_split.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "paths/environment.h"
#include "paths/exe_path.h"
#include "paths/executable_hold.h"

#include <windows.h>
#include <wchar.h>

wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];
static size_t child_command_line_length = 0;

static const char launch_failure[] = "Error, couldn't launch child";

void reset_child_command_line() {
    child_command_line[0] = L'\0';
    child_command_line_length = 0;
}

static void append_text(const wchar_t* text, size_t count) {
    text_append_counted(child_command_line, CHILD_COMMAND_LINE_CAPACITY, &child_command_line_length, text, count);
}

static void append_backslashes(size_t count) {
    for (size_t i = 0; i < count; i++) append_text(L"\\", 1);
}

// Quoting as the system and the C runtime undo it: inside double quotes, 2n
// backslashes before a quote stand for n backslashes and 2n+1 for n and a
// literal quote; backslashes elsewhere are literal. An empty argument becomes
// "" so that it is not lost. Arguments holding only * or ? stay unquoted, so
// that the child's runtime expands them like the parent's did.
void append_quoted_argument(const wchar_t* argument) {
    if (argument[0] == L'\0') return append_text(L"\"\"", 2);
    if (wcspbrk(argument, L" \t\n\v\"") == nullptr) return append_text(argument, wcslen(argument));
    append_text(L"\"", 1);
    const wchar_t* next = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*next == L'\\') {
            backslashes++;
            next++;
        }
        if (*next == L'\0') {
            append_backslashes(2 * backslashes);
            break;
        }
        if (*next == L'"') {
            append_backslashes(2 * backslashes + 1);
        } else {
            append_backslashes(backslashes);
        }
        append_text(next, 1);
        next++;
    }
    append_text(L"\"", 1);
}

// The raw command line, split without the runtime's wildcard expansion, so
// that patterns reach the child as typed and its runtime expands them.
static void build_child_command_line() {
    int count = 0;
    wchar_t** arguments = split_command_line(GetCommandLineW(), &count);
    reset_child_command_line();
    arguments[0] = module_path;
    for (int i = 0; i < count; i++) {
        if (i > 0) append_text(L" ", 1);
        append_quoted_argument(arguments[i]);
    }
}

unsigned long long process_time(HANDLE process, bool ended) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    const FILETIME& time = ended ? exited : created;
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// False, having started nothing, when the system refuses the process and
// the child is not `needed`; a needed one that cannot start ends the run.
static bool create_child(bool needed) {
    publish_child_variables();
    publish_parent_handle();
    fill_module_path();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    build_child_command_line();
    HANDLE job = create_child_job();
    PROCESS_INFORMATION child = {};
    // Suspended until it is in the job, so that nothing it starts escapes the
    // job's rules before they apply.
    // From the held file itself, whatever its path went through: the child
    // gets the parent's rights.
    if (!CreateProcessW(held_executable_path(), child_command_line, nullptr /* lpProcessAttributes */,
                        nullptr /* lpThreadAttributes */, TRUE /* bInheritHandles */,
                        NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr /* lpEnvironment: inherit ours */,
                        nullptr /* lpCurrentDirectory: ours */, &startup, &child)) {
        if (needed) fatal_system_error(launch_failure, GetLastError());
        if (job != nullptr) CloseHandle(job);
        return false;
    }
    child_created = process_time(child.hProcess, false);
    assign_child_to_job(job, child.hProcess);
    if (ResumeThread(child.hThread) == static_cast<DWORD>(-1)) {
        // A child left suspended would be waited for forever.
        const DWORD code = GetLastError();
        TerminateProcess(child.hProcess, code);
        fatal_system_error(launch_failure, code);
    }
    CloseHandle(child.hThread);
    AcquireSRWLockExclusive(&child_process_lock);
    child_process = child.hProcess;
    child_process_id = child.dwProcessId;
    ReleaseSRWLockExclusive(&child_process_lock);
    return true;
}

void launch_child() {
    create_child(true /* needed */);
    // The system made the child's image from the held file, the one proved
    // to be ours: from here on the application may replace it.
    release_own_executable();
}

bool launch_child_keeping_hold() { return create_child(false /* needed */); }

unsigned long wait_for_child() {
    // The console handler never closes this handle (it works on a duplicate),
    // so it stays valid through the wait. A wait that fails says nothing of
    // the child, which may still run from the target directory: the run ends
    // here, and the directory is left to a later sweep.
    if (WaitForSingleObject(child_process, INFINITE) != WAIT_OBJECT_0) {
        fatal_system_error("Error, couldn't wait for the child.", GetLastError());
    }
    AcquireSRWLockExclusive(&child_process_lock);
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(child_process, &exit_code)) exit_code = 1;
    child_ended = process_time(child_process, true);
    CloseHandle(child_process);
    child_process = nullptr;
    ReleaseSRWLockExclusive(&child_process_lock);
    return exit_code;
}
