/*
 * Runs programs for the tests and looks after the files they need. The captured runs all go
 * through run_with_input, which opens capture files in a scratch directory, changes the
 * environment, starts the child, restores the environment, waits, and reads the files back through
 * the handles the child wrote to. start_process and stop_process serve programs that run beside
 * the test instead. The environment, the list of scratch directories and the counters belong to
 * the whole process and have no lock, so calls should come from one thread.
 */
#include "tests/support/process_runner.h"

#include <windows.h>

#include <cstdlib>

#include <stdexcept>

std::string utf8(const std::wstring& text) {
    // WideCharToMultiByte fails on a length of 0, so empty text is answered here.
    if (text.empty()) return std::string();
    // The first call only measures. As the length is passed explicitly, no terminator is counted
    // or written.
    int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string result(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &result[0], length, nullptr, nullptr);
    return result;
}

static HANDLE create_capture_file(const std::wstring& path) {
    // The child writes through this very handle, so it must be inheritable; read access is there
    // for read_handle_from_start afterwards.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

static std::string read_handle_from_start(HANDLE file) {
    // The inherited handle shares one file position with this one, and the child's writes have
    // moved it to the end.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::string content;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) content.append(buffer, read);
    return content;
}

static std::wstring get_variable(const std::wstring& name, bool* present) {
    // Windows limits a value to 32767 characters, so with the terminator this holds the longest
    // one and no measuring call is needed.
    std::wstring value(32768, L'\0');
    DWORD length = GetEnvironmentVariableW(name.c_str(), &value[0], 32768);
    *present = length != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    value.resize(length);
    return value;
}

// The standard error handle that the child is given: inheritable where it is
// a real one.
static HANDLE error_handle(error_stream stream, HANDLE captured) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    switch (stream) {
    case error_stream::captured: return captured;
    // Opened anew on each call, and closed by run_with_input after the start. The other cases hand
    // back nothing that may be closed there.
    case error_stream::nul_device:
        return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                           nullptr);
    case error_stream::none: return nullptr;
    case error_stream::invalid: return INVALID_HANDLE_VALUE;
    }
    return captured;
}

process_result run_process(const std::wstring& application, const std::wstring& command_line,
                           const environment_changes& changes, const std::wstring& current_directory) {
    return run_process_with_error(application, command_line, error_stream::captured, changes, current_directory);
}

// The child inherits this process's environment with the changes applied;
// they are undone once the child has started. Its standard input reads
// INPUT, or the NUL device when there is none.
static process_result run_with_input(const std::wstring& application, const std::wstring& command_line,
                                     error_stream stream, const environment_changes& changes,
                                     const std::wstring& current_directory, const std::string* input) {
    static int serial = 0;
    std::wstring scratch = make_scratch_directory(L"capture");
    // The number rises once per run, here; the error and input files below reuse it. With files in
    // place of pipes, a child cannot block on a full pipe while this process merely waits.
    HANDLE out = create_capture_file(scratch + L"\\out" + std::to_wstring(++serial));
    HANDLE err = create_capture_file(scratch + L"\\err" + std::to_wstring(serial));
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const std::wstring input_path = scratch + L"\\in" + std::to_wstring(serial);
    // Written and closed before the child's handle is opened, so the child reads the whole input
    // and then meets the end of the file.
    if (input != nullptr) write_file(input_path, *input);
    HANDLE in = CreateFileW(input != nullptr ? input_path.c_str() : L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, OPEN_EXISTING, 0, nullptr);

    // For each change: the name, whether the variable existed, and its old value. The flag keeps
    // an empty variable apart from a missing one.
    std::vector<std::pair<std::wstring, std::pair<bool, std::wstring>>> saved;
    for (const auto& change : changes) {
        bool present = false;
        std::wstring old = get_variable(change.first, &present);
        saved.push_back({change.first, {present, old}});
        // An empty value in the changes removes the variable.
        SetEnvironmentVariableW(change.first.c_str(), change.second.empty() ? nullptr : change.second.c_str());
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    HANDLE given_error = error_handle(stream, err);
    startup.hStdError = given_error;
    PROCESS_INFORMATION info = {};
    BOOL started = FALSE;
    DWORD start_error = 0;
    // Wine (8.0) now and then answers a start with ERROR_INTERNAL_ERROR
    // before the new process has run any code of its own (seen twice in
    // seven runs of the x64 suite, at different tests): the start is made
    // again.
    for (int attempt = 0; attempt < 3 && !started; attempt++) {
        // A fresh copy for each attempt, as CreateProcessW may alter the buffer it is given.
        std::wstring line = command_line;
        started = CreateProcessW(application.empty() ? nullptr : application.c_str(), &line[0], nullptr, nullptr, TRUE,
                                 0, nullptr, current_directory.empty() ? nullptr : current_directory.c_str(), &startup,
                                 &info);
        // Fetched at once, before the clean-up calls below can overwrite it; it has a meaning only
        // when the start failed.
        start_error = GetLastError();
        if (!started && start_error != ERROR_INTERNAL_ERROR) break;
    }
    // A child that started holds its own inherited copy by now.
    if (stream == error_stream::nul_device) CloseHandle(given_error);
    // Undone in reverse, so that a name changed twice gets its first value back: with A=1 and the
    // changes A=2, A=3, the saved values are 1 and 2, and 2 is restored before 1.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        SetEnvironmentVariableW(it->first.c_str(), it->second.first ? it->second.second.c_str() : nullptr);
    }
    // The environment is already restored here. The scratch directory stays on the list and is
    // removed when the program ends.
    if (!started) {
        CloseHandle(in);
        CloseHandle(out);
        CloseHandle(err);
        throw std::runtime_error("CreateProcessW failed with " + std::to_string(start_error) + " for " +
                                 utf8(command_line));
    }
    process_result result = {};
    result.process_id = info.dwProcessId;
    CloseHandle(info.hThread);
    // Only a guard against a hung process: under the VM's emulation one run
    // that writes a few thousand files takes over a minute.
    if (WaitForSingleObject(info.hProcess, 600000) != WAIT_OBJECT_0) {
        // The exit code then reads 0xdead, with timed_out set beside it. The second wait is needed
        // because TerminateProcess can return before the process is gone.
        TerminateProcess(info.hProcess, 0xdead);
        WaitForSingleObject(info.hProcess, INFINITE);
        result.timed_out = true;
    }
    GetExitCodeProcess(info.hProcess, &result.exit_code);
    CloseHandle(info.hProcess);
    result.out = read_handle_from_start(out);
    result.err = read_handle_from_start(err);
    // The input file was opened without FILE_SHARE_DELETE, so it can be deleted only after this
    // handle is closed; remove_tree therefore comes last.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    remove_tree(scratch);
    return result;
}

process_result run_process_with_error(const std::wstring& application, const std::wstring& command_line,
                                      error_stream stream, const environment_changes& changes,
                                      const std::wstring& current_directory) {
    return run_with_input(application, command_line, stream, changes, current_directory, nullptr);
}

process_result run_process_with_input(const std::wstring& application, const std::wstring& command_line,
                                      const std::string& input, const std::wstring& current_directory) {
    return run_with_input(application, command_line, error_stream::captured, {}, current_directory, &input);
}

std::wstring own_executable() {
    wchar_t path[4096];
    GetModuleFileNameW(nullptr, path, 4096);
    return path;
}

std::wstring own_directory() {
    std::wstring path = own_executable();
    return path.substr(0, path.rfind(L'\\'));
}

// Asks the system on every call, so a change of TMP takes effect at once. Trailing backslashes are
// cut because callers add their own.
std::wstring temp_folder() {
    wchar_t path[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, path);
    std::wstring folder = path;
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

// Scratch directories live until the test program ends, then go with it.
static std::vector<std::wstring> scratch_directories;

static void remove_scratch_directories() {
    for (const std::wstring& directory : scratch_directories) remove_tree(directory);
}

std::wstring make_scratch_directory(const wchar_t* label) {
    static unsigned counter = 0;
    // Paths are never taken off the list, so it is empty only until the first directory is made,
    // and later calls do not register the handler again.
    if (scratch_directories.empty()) std::atexit(remove_scratch_directories);
    for (;;) {
        // The process id keeps test programs that run side by side apart, and the counter the
        // directories of one program: test_capture_1234_1, then test_capture_1234_2.
        std::wstring path = temp_folder() + L"\\test_" + label + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(++counter);
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            scratch_directories.push_back(path);
            return path;
        }
        // A name that is already taken, perhaps left by an earlier process with the same id, just
        // moves on to the next number; other errors would repeat for ever and so are thrown.
        if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create " + utf8(path));
    }
}

std::vector<std::wstring> names_in(const std::wstring& folder, const std::wstring& pattern) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((folder + L"\\" + pattern).c_str(), &data);
    // A missing folder and a pattern without matches both give an empty list.
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") found.push_back(name);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return found;
}

std::vector<std::wstring> onefile_directories(const std::wstring& folder) {
    std::vector<std::wstring> found;
    for (const std::wstring& name : names_in(folder, L"onefile_*")) found.push_back(folder + L"\\" + name);
    return found;
}

void write_file(const std::wstring& path, const std::string& content) {
    // Nothing is shared, so no other process can open the file while it is half written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + utf8(path));
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

std::string read_file(const std::wstring& path) {
    // Full sharing, since the file may still be open for writing in a running launcher.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + utf8(path));
    std::string content = read_handle_from_start(file);
    CloseHandle(file);
    return content;
}

bool path_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void remove_tree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // A path that is already gone is no error: run_with_input removes its scratch directory
    // itself, and the exit handler meets the same path again.
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // DeleteFileW refuses a read-only file, so the attributes are reset first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW data;
    // The contents go first, because RemoveDirectoryW takes only an empty directory.
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") remove_tree(path + L"\\" + name);
        } while (FindNextFileW(search, &data));
        // An open search keeps the directory in use, so it is closed before the removal.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

// Quotes one argument so that the usual Windows parsing (CommandLineToArgvW and the C runtime)
// gives it back unchanged. There a backslash is special only in a run that stands before a double
// quote, so backslashes are counted and written once the next character is known.
std::wstring quoted(const std::wstring& argument) {
    // An empty argument needs its quotes, or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring line = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before other characters the
        // run is copied as it is.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(2 * backslashes, L'\\');
    return line + L"\"";
}

process_result run_probe(const std::vector<std::wstring>& arguments, const environment_changes& changes,
                         error_stream stream) {
    // The probe has to lie in the same directory as the test program.
    std::wstring probe = own_directory() + L"\\launcher_probe.exe";
    std::wstring line = quoted(probe);
    for (const std::wstring& argument : arguments) line += L" " + quoted(argument);
    return run_process_with_error(probe, line, stream, changes);
}

started_process start_process(const std::wstring& application, const std::wstring& command_line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::wstring line = command_line;
    // No handles are inherited, so a process left running cannot keep the test's files or pipes
    // open.
    if (!CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        throw std::runtime_error("cannot start " + utf8(command_line));
    }
    CloseHandle(info.hThread);
    // The process handle now belongs to the caller; stop_process closes it.
    return {info.hProcess, info.dwProcessId};
}

void stop_process(started_process process) {
    TerminateProcess(process.handle, 0);
    // Termination is only requested above; after this wait the process has ended and its image
    // file is no longer held by it.
    WaitForSingleObject(process.handle, INFINITE);
    CloseHandle(process.handle);
}

STARTUPINFOW startup_with_own_standard_handles() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Marks this process's own handles as inheritable, which lasts beyond the call. The child gets
    // them only if the caller also passes TRUE for bInheritHandles.
    SetHandleInformation(startup.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(startup.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return startup;
}
