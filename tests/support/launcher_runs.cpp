#include "tests/support/launcher_runs.h"

#include "tests/support/process_runner.h"

#include <gtest/gtest.h>

std::string reported(const std::string& out, const std::string& label) {
    const std::string start = label + "=[";
    size_t at = out.compare(0, start.size(), start) == 0 ? 0 : out.find("\n" + start);
    if (at == std::string::npos) return "<no " + label + ">";
    if (at != 0) at++;
    const size_t end = out.find("]\n", at);
    return out.substr(at + start.size(), end - at - start.size());
}

running_launcher start_launcher(const std::wstring& exe, const std::wstring& arguments, const std::wstring& out_path,
                                bool suspended) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    running_launcher launcher = {{}, out};
    std::wstring line = quoted(exe) + L" " + arguments;
    if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, suspended ? CREATE_SUSPENDED : 0, nullptr,
                        nullptr, &startup, &launcher.info)) {
        ADD_FAILURE() << "cannot start " << utf8(line);
    }
    if (!suspended) CloseHandle(launcher.info.hThread);
    return launcher;
}

std::string wait_for_report(const std::wstring& out_path, const std::string& label) {
    for (int i = 0; i < 300; i++) {
        const std::string out = read_file(out_path);
        if (out.find(label + "=[") != std::string::npos && out.find("]\n", out.find(label + "=[")) != std::string::npos) {
            return out;
        }
        Sleep(100);
    }
    return read_file(out_path);
}

unsigned long finish_launcher(running_launcher& launcher) {
    DWORD code = 0xdead;
    if (WaitForSingleObject(launcher.info.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(launcher.info.hProcess, &code);
    CloseHandle(launcher.info.hProcess);
    CloseHandle(launcher.out);
    return code;
}
