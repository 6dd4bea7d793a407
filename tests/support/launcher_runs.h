// Launchers run without waiting, and the watch application's report: what
// the robustness and cached-mode tests share.
#pragma once

#include <windows.h>

#include <string>

// The first "label=[value]" line of the watch application's report.
std::string reported(const std::string& out, const std::string& label);

// The launcher started without waiting, its standard output and error going
// to a file that the test reads while it runs.
struct running_launcher {
    PROCESS_INFORMATION info;
    HANDLE out;
};

// SUSPENDED: its first thread waits for ResumeThread(info.hThread), which the
// caller then closes.
running_launcher start_launcher(const std::wstring& exe, const std::wstring& arguments, const std::wstring& out_path,
                                bool suspended = false);

// Waits until the application has reported `label`, for at most 30 s.
std::string wait_for_report(const std::wstring& out_path, const std::string& label);

// Waits for the launcher's end (at most 60 s), closes its handles and
// returns its exit status (0xdead when it did not end).
unsigned long finish_launcher(running_launcher& launcher);

// True under Wine, whose ntdll has wine_get_version.
bool under_wine();

// Whether the directory's DACL lets Everyone write, as the system reports it.
bool everyone_may_write(const std::wstring& path);

// Lets Everyone write to `path`: through its DACL on Windows; Wine keeps no
// DACL but derives one from the Unix permissions, so there through chmod
// (waiting until the DACL shows it).
void let_everyone_write(const std::wstring& path);

// Whether any running process names PARENT as the process that created it.
bool has_process_started_by(DWORD parent);
