// Runs a Windows program with an exact command line and collects what it
// wrote to each stream, byte for byte, and its exit status.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

struct process_result {
    std::string out;
    std::string err;
    unsigned long exit_code;
    unsigned long process_id;
    bool timed_out;
};

// Environment changes for the started program: an empty value removes the variable.
typedef std::vector<std::pair<std::wstring, std::wstring>> environment_changes;

process_result run_process(const std::wstring& application, const std::wstring& command_line,
                           const environment_changes& changes = {}, const std::wstring& current_directory = L"");

// Where the started program's standard error goes: captured (into
// process_result.err), the NUL device, no handle at all (as for a program
// started from the desktop), or a handle value that is not one.
enum class error_stream { captured, nul_device, none, invalid };

process_result run_process_with_error(const std::wstring& application, const std::wstring& command_line,
                                      error_stream stream, const environment_changes& changes = {},
                                      const std::wstring& current_directory = L"");

// Like run_process, with standard input reading INPUT to its end.
process_result run_process_with_input(const std::wstring& application, const std::wstring& command_line,
                                      const std::string& input, const std::wstring& current_directory = L"");

// The program file of this test executable and its directory.
std::wstring own_executable();
std::wstring own_directory();

// The temporary folder as GetTempPathW gives it, without the final backslash.
std::wstring temp_folder();

// A fresh, empty directory under the temporary folder, removed with all it
// holds when the test program exits.
std::wstring make_scratch_directory(const wchar_t* label);

// The onefile_* entries of `folder` (the temporary folder by default), with
// their full paths.
std::vector<std::wstring> onefile_directories(const std::wstring& folder = temp_folder());

// The names in `folder` that match `pattern` (as FindFirstFileW takes it),
// without "." and "..".
std::vector<std::wstring> names_in(const std::wstring& folder, const std::wstring& pattern);

void write_file(const std::wstring& path, const std::string& content);
std::string read_file(const std::wstring& path);
bool path_exists(const std::wstring& path);
void remove_tree(const std::wstring& path);

std::string utf8(const std::wstring& text);

// Quotes one argument for a command line the way CommandLineToArgvW splits it.
std::wstring quoted(const std::wstring& argument);

// The probe program (tests/launcher/launcher_probe.cpp) beside this test
// executable, run with the given arguments.
process_result run_probe(const std::vector<std::wstring>& arguments, const environment_changes& changes = {},
                         error_stream stream = error_stream::captured);

// A program started without waiting; the caller ends and closes it.
struct started_process {
    void* handle;
    unsigned long id;
};
started_process start_process(const std::wstring& application, const std::wstring& command_line);
void stop_process(started_process process);

// Hands a child this process's own standard handles, output and error made
// inheritable, as the launcher hands its child.
STARTUPINFOW startup_with_own_standard_handles();
