/*
 * Starts launchers whose output goes to a file, and lets a test follow that file while they run. A
 * start hands back the process and the file's handle; the test polls the file by its path for a
 * "label=[value]" line, picks values out of the text, and at last passes the same record to
 * finish_launcher. The other functions ask the system about Wine, a folder's access list and child
 * processes.
 */
#include "tests/support/launcher_runs.h"

#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <windows.h>
#include <tlhelp32.h>

std::string reported(const std::string& out, const std::string& label) {
    const std::string start = label + "=[";
    // A label counts only at the start of the text or right after a newline, so "id" is not found
    // inside "pid=[7]". In "a=[1]\nb=[2]\n" the search for b gives 5, the newline, and the step
    // below moves on to 6.
    size_t at = out.compare(0, start.size(), start) == 0 ? 0 : out.find("\n" + start);
    if (at == std::string::npos) return "<no " + label + ">";
    if (at != 0) at++;
    const size_t end = out.find("]\n", at);
    // With no closing "]\n" the end is npos, and substr returns the rest of the text.
    return out.substr(at + start.size(), end - at - start.size());
}

running_launcher start_launcher(const std::wstring& exe, const std::wstring& arguments, const std::wstring& out_path,
                                bool suspended) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    // The child writes through this inherited handle. The full sharing lets read_file open the
    // same file by path meanwhile.
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    running_launcher launcher = {{}, out};
    // CreateProcessW may write into its command line, so it gets a buffer of its own.
    std::wstring line = quoted(exe) + L" " + arguments;
    if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, suspended ? CREATE_SUSPENDED : 0, nullptr,
                        nullptr, &startup, &launcher.info)) {
        ADD_FAILURE() << "cannot start " << utf8(line);
    }
    if (!suspended) CloseHandle(launcher.info.hThread);
    return launcher;
}

std::string wait_for_report(const std::wstring& out_path, const std::string& label) {
    // 300 rounds of 100 ms. A timeout raises no error: the text so far is returned, and the
    // caller's own look at the label shows the failure.
    for (int i = 0; i < 300; i++) {
        const std::string out = read_file(out_path);
        // The closing "]\n" is awaited too, since a read can fall in the middle of a line being
        // written.
        if (out.find(label + "=[") != std::string::npos && out.find("]\n", out.find(label + "=[")) != std::string::npos) {
            return out;
        }
        Sleep(100);
    }
    return read_file(out_path);
}

unsigned long finish_launcher(running_launcher& launcher) {
    DWORD code = 0xdead;
    // After a timeout the process is left running and only the handles are closed.
    if (WaitForSingleObject(launcher.info.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(launcher.info.hProcess, &code);
    CloseHandle(launcher.info.hProcess);
    CloseHandle(launcher.out);
    return code;
}

bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool everyone_may_write(const std::wstring& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    bool writable = false;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&ace));
        // SidStart is the first word of a SID stored inside the entry, so its address serves as
        // the SID. One of the three rights is enough.
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&ace->SidStart, everyone) &&
            (ace->Mask & (FILE_ADD_FILE | GENERIC_WRITE | GENERIC_ALL))) {
            writable = true;
        }
    }
    FreeSid(everyone);
    // The DACL lies inside the descriptor, so this frees both and has to come after the loop.
    LocalFree(descriptor);
    return writable;
}

void let_everyone_write(const std::wstring& path) {
    EXPLICIT_ACCESSW access = {};
    BuildExplicitAccessWithNameW(&access, const_cast<wchar_t*>(L"Everyone"), FILE_ALL_ACCESS, GRANT_ACCESS,
                                 SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    PACL dacl = nullptr;
    // No old list is passed in, so the new one holds this single entry.
    if (SetEntriesInAclW(1, &access, nullptr, &dacl) == ERROR_SUCCESS) {
        SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, dacl, nullptr);
        LocalFree(dacl);
    }
    // The answer is read back instead of trusting the calls above; chmod runs only where the DACL
    // does not show the right.
    if (everyone_may_write(path)) return;
    const std::wstring folder = path.substr(0, path.rfind(L'\\'));
    run_process(L"Z:\\bin\\chmod", L"chmod o+w " + quoted(path.substr(path.rfind(L'\\') + 1)), {}, folder);
    // Gives up quietly after about 5 s (100 times 50 ms), so a caller that depends on the right
    // should check it.
    for (int wait = 0; wait < 100 && !everyone_may_write(path); wait++) Sleep(50);
}

bool has_process_started_by(DWORD parent) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        found = entry.th32ParentProcessID == parent;
    }
    CloseHandle(snapshot);
    return found;
}
