// The cached mode for real: executables packed with --target-dir
// "{TEMP}\cached\{PRODUCT}" (product "app") extract once into that
// directory and run from it afterwards; damage, updates, simultaneous and
// interrupted starts, and directories that someone else put there.
#include "tests/launcher/fixtures/handle_count.h"
#include "tests/support/launcher_runs.h"
#include "tests/support/private_temp.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <tlhelp32.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::wstring e2e(const wchar_t* exe) {
    return own_directory() + L"\\e2e\\" + exe;
}

process_result run_cached(const wchar_t* exe, const std::wstring& arguments = L"--exit 5") {
    return run_process(e2e(exe), quoted(e2e(exe)) + L" " + arguments);
}

// Every file below `directory` with its size and last write time: what an
// extraction would change.
std::map<std::wstring, std::pair<unsigned long long, unsigned long long>> snapshot(const std::wstring& directory,
                                                                                   const std::wstring& prefix = L"") {
    std::map<std::wstring, std::pair<unsigned long long, unsigned long long>> files;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return files;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            const auto below = snapshot(directory + L"\\" + name, prefix + name + L"\\");
            files.insert(below.begin(), below.end());
            continue;
        }
        files[prefix + name] = {(static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                                (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                    data.ftLastWriteTime.dwLowDateTime};
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return files;
}

// How many times OUT reports LABEL.
size_t reports_of(const std::string& out, const std::string& label) {
    size_t count = 0;
    for (size_t at = out.find(label + "=["); at != std::string::npos; at = out.find(label + "=[", at + 1)) {
        if (at == 0 || out[at - 1] == '\n') count++;
    }
    return count;
}

class CachedMode : public ::testing::Test {
protected:
    void SetUp() override {
        temp = enter_private_temp();
        ASSERT_EQ(temp_folder(), temp.own);
        cache = temp.own + L"\\cached";
        final_dir = cache + L"\\app";
    }
    void TearDown() override {
        EXPECT_EQ(onefile_directories(temp.own).size(), 0u) << "a per-run directory was left behind";
        for (const std::wstring& left : onefile_directories(cache)) {
            ADD_FAILURE() << "a working directory was left behind: " << utf8(left) << " holding "
                          << (path_exists(left + L"\\.onefile-record") ? "a record" : "no record");
        }
        leave_private_temp(temp);
    }

    // Runs EXE, which must end with status 5 having run the application
    // once, from the final directory; returns what it reported. A start
    // whose check is shared checks the directory in two parts, the child one
    // of them before it
    // loads the application: whatever the verdict, the application runs
    // once and sees nothing of that.
    std::string run_from_final(const wchar_t* exe) {
        const process_result result = run_cached(exe);
        EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
        EXPECT_EQ(reported(result.out, "dll_path"), utf8(final_dir + L"\\watch_app.dll")) << result.out;
        EXPECT_EQ(reports_of(result.out, "dll_path"), 1u) << result.out;
        EXPECT_EQ(reported(result.out, "check_variable"), "(unset)") << result.out;
        return result.out;
    }

    // After damage to the tree's final directory: the next start of EXE
    // replaces it whole, a directory of another identity, and carries into it
    // what the launcher did not pack: a file put in by hand at the top and a
    // folder of the user's own. A directory without the record has no proof
    // that the launcher made it: it is left as it is, that run going to a
    // working directory of its own beside it.
    void expect_tree_replaced_whole(const wchar_t* exe) {
        write_file(final_dir + L"\\planted.txt", "put in by hand");
        CreateDirectoryW((final_dir + L"\\mine").c_str(), nullptr);
        write_file(final_dir + L"\\mine\\notes.txt", "the user's");
        const unsigned long long damaged = directory_id(final_dir);
        if (!path_exists(final_dir + L"\\.onefile-record")) {
            const process_result result = run_cached(exe);
            EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
            EXPECT_EQ(reported(result.out, "dll_path").rfind(utf8(cache + L"\\onefile_"), 0), 0u) << result.out;
            EXPECT_EQ(directory_id(final_dir), damaged) << "a directory without the record was replaced";
        } else {
            const std::string out = run_from_final(exe);
            EXPECT_EQ(reported(out, "files"), "8") << "the six packed and the two carried: " << out;
            EXPECT_EQ(read_file(final_dir + L"\\version.txt"), "1");
            EXPECT_EQ(read_file(final_dir + L"\\sub\\deeper\\deep.txt"), "deep");
            EXPECT_NE(directory_id(final_dir), damaged) << "the damaged directory was patched, not replaced";
        }
        EXPECT_EQ(read_file(final_dir + L"\\planted.txt"), "put in by hand");
        EXPECT_EQ(read_file(final_dir + L"\\mine\\notes.txt"), "the user's");
    }

    // The file system's id of the directory at `path`; 0 when it cannot be opened.
    static unsigned long long directory_id(const std::wstring& path) {
        HANDLE directory = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr);
        BY_HANDLE_FILE_INFORMATION info = {};
        const bool known = directory != INVALID_HANDLE_VALUE && GetFileInformationByHandle(directory, &info);
        if (directory != INVALID_HANDLE_VALUE) CloseHandle(directory);
        return known ? (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
    }

    private_temp temp;
    std::wstring cache, final_dir;
};

}  // namespace

namespace {

// A link at `link` to `target`, a directory or file beside the link's
// folder. Wine 8.0 stores no reparse points but shows a Unix symbolic link
// as one: there it is made by /bin/ln.
bool make_link(const std::wstring& link, const std::wstring& target, bool directory = true) {
    if (!under_wine()) {
        return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                   (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2 /* unprivileged */);
    }
    const std::wstring folder = link.substr(0, link.rfind(L'\\'));
    // The target is a sibling of the link's folder.
    run_process(L"Z:\\bin\\ln", L"ln -s " + quoted(L"../" + target.substr(target.rfind(L'\\') + 1)) + L" " +
                                    quoted(link.substr(link.rfind(L'\\') + 1)), {}, folder);
    // Wine signals a Unix program's end before the program has finished.
    for (int wait = 0; wait < 100 && !path_exists(link); wait++) Sleep(50);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes `path`, a link as itself and a tree without following the links in
// it. Wine 8.0 cannot remove a link: there /bin/rm does.
void remove_with_links(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (!under_wine()) {
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return remove_tree(path);
        if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
        return;
    }
    run_process(L"Z:\\bin\\rm", L"rm -rf " + quoted(path.substr(path.rfind(L'\\') + 1)), {},
                path.substr(0, path.rfind(L'\\')));
    // Wine signals a Unix program's end before the program has finished.
    for (int wait = 0; wait < 100 && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; wait++) Sleep(50);
}

}  // namespace

// The first start extracts into a working directory and renames it; the
// second finds everything in place and writes nothing but the record's last
// use: every file keeps its size and time. The directory stays after the run.
TEST_F(CachedMode, FirstStartExtractsAndTheSecondWritesNothing) {
    const std::string first = run_from_final(L"cached_v1.exe");
    EXPECT_EQ(reported(first, "files"), "3") << "watch_app.dll, version.txt and the record";
    EXPECT_EQ(read_file(final_dir + L"\\version.txt"), "1");
    const auto before = snapshot(final_dir);
    ASSERT_EQ(before.size(), 3u);
    Sleep(50);  // a rewrite would get a later time

    const std::string record = read_file(final_dir + L"\\.onefile-record");
    run_from_final(L"cached_v1.exe");
    auto after = snapshot(final_dir);
    const std::string used = read_file(final_dir + L"\\.onefile-record");
    EXPECT_EQ(used.size(), record.size());
    EXPECT_EQ(used.substr(0, 48) + used.substr(56), record.substr(0, 48) + record.substr(56)) << "only its last use";
    EXPECT_NE(used.substr(48, 8), record.substr(48, 8)) << "the last use was not written";
    after[L".onefile-record"].second = before.at(L".onefile-record").second;
    EXPECT_EQ(after, before) << "the second start extracted again";
}

// A start that finds its directory whole, and the first start that made
// it, run the application in the launcher's own process: its process id is
// the launcher's, and it holds no more inheritable handles than the test
// handed the launcher (no handle of the launcher's goes to what it starts),
// also after a check shared with a child, or checked alone where the
// system refuses the child. The executable is the
// application's to replace: updated in place by the
// application, the next start runs the new build.
TEST_F(CachedMode, AWholeDirectoryRunsInTheLaunchersOwnProcess) {
    const std::wstring folder = make_scratch_directory(L"copies");
    const std::wstring exe = folder + L"\\app.exe";
    ASSERT_TRUE(CopyFileW(e2e(L"cached_v1.exe").c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(e2e(L"cached_v2.exe").c_str(), (folder + L"\\v2.exe").c_str(), FALSE));
    for (const char* start : {"first", "second"}) {
        SCOPED_TRACE(start);
        // All of the test's, its own standard handles included; the
        // launcher's standard handles are the runner's, made after this.
        const unsigned long handed = inheritable_handles(false);
        const process_result result = run_process(exe, quoted(exe) + L" --count-inheritable --exit 5");
        EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
        EXPECT_EQ(reported(result.out, "pid"), std::to_string(result.process_id)) << result.out;
        EXPECT_EQ(reported(result.out, "dll_path"), utf8(final_dir + L"\\watch_app.dll")) << result.out;
        EXPECT_EQ(reported(result.out, "inheritable"), std::to_string(handed)) << result.out;
    }
    // After a check shared with a child, too: nothing the child needed stays
    // for the application, neither a handle nor the variables that named it.
    run_from_final(L"cached_tree_shared.exe");
    const unsigned long handed = inheritable_handles(false);
    const std::wstring shared_exe = e2e(L"cached_tree_shared.exe");
    const process_result shared = run_process(shared_exe, quoted(shared_exe) + L" --count-inheritable --exit 5");
    EXPECT_EQ(shared.exit_code, 5u) << shared.out << shared.err;
    EXPECT_EQ(reported(shared.out, "pid"), std::to_string(shared.process_id)) << shared.out;
    EXPECT_EQ(reported(shared.out, "inheritable"), std::to_string(handed)) << shared.out;
    EXPECT_EQ(reported(shared.out, "parent_variables"), "(unset)") << shared.out;
    // Where the system refuses a second process, the parent checks alone.
    const process_result alone =
        run_process(shared_exe, quoted(shared_exe) + L" --exit 5", {{L"ONEFILE_TEST_FAULT", L"create-process"}});
    EXPECT_EQ(alone.exit_code, 5u) << alone.out << alone.err;
    EXPECT_EQ(reported(alone.out, "pid"), std::to_string(alone.process_id)) << alone.out;
    const process_result update = run_process(exe, quoted(exe) + L" --self-update " + quoted(folder + L"\\v2.exe"));
    EXPECT_EQ(reported(update.out, "self_update"), "done") << update.out;
    const process_result updated = run_process(exe, quoted(exe) + L" --exit 5");
    EXPECT_EQ(updated.exit_code, 5u) << updated.out << updated.err;
    EXPECT_EQ(reported(updated.out, "files"), "4") << "not the new build: " << updated.out;
    EXPECT_EQ(reported(updated.out, "pid"), std::to_string(updated.process_id)) << updated.out;
}

// A relaunch of the executable by the application, handles inherited, is a
// cached start of its own: while the first still runs, it finds the same
// directory whole and runs in its own process too.
TEST_F(CachedMode, ARelaunchIsACachedStartOfItsOwn) {
    run_from_final(L"cached_v1.exe");
    const std::wstring outs = make_scratch_directory(L"outs");
    const std::wstring relaunch = quoted(e2e(L"cached_v1.exe")) + L" --out " + quoted(outs + L"\\relaunch") + L" --exit 3";
    running_launcher first = start_launcher(e2e(L"cached_v1.exe"),
                                            L"--start-inheriting " + quoted(relaunch) + L" --sleep 3000 --exit 5",
                                            outs + L"\\first");
    const std::string first_out = wait_for_report(outs + L"\\first", "started");
    // The relaunch makes its report file itself.
    for (int wait = 0; wait < 300 && !path_exists(outs + L"\\relaunch"); wait++) Sleep(100);
    const std::string relaunched = wait_for_report(outs + L"\\relaunch", "files");
    EXPECT_EQ(finish_launcher(first), 5u) << first_out;
    EXPECT_EQ(reported(first_out, "pid"), std::to_string(first.info.dwProcessId)) << first_out;
    EXPECT_EQ(reported(relaunched, "pid"), reported(first_out, "started")) << relaunched;
    EXPECT_EQ(reported(relaunched, "dll_path"), utf8(final_dir + L"\\watch_app.dll")) << relaunched;
    EXPECT_EQ(reported(relaunched, "files"), "3") << relaunched;
    // Let the relaunch end before the directory is looked at.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, std::stoul("0" + reported(first_out, "started")));
    if (process != nullptr) {
        WaitForSingleObject(process, 30000);
        CloseHandle(process);
    }
}

// Ctrl+C reaches the application as in a process of its own: unhandled it
// ends the run as it ends the plain host of the same DLL (0xC000013A on
// Windows; Wine's default handler exits with 0); taken by a handler of the
// application's, the run goes on to the application's status. Each in a
// console of its own, the application sending the event.
TEST_F(CachedMode, CtrlCIsTheApplicationsOwn) {
    run_from_final(L"cached_v1.exe");
    const std::wstring outs = make_scratch_directory(L"outs");
    // Status, process id and report of EXE ARGUMENTS run in a new console.
    auto run_in_console = [&](const std::wstring& exe, const std::wstring& arguments, DWORD* process_id) {
        const std::wstring out_path = outs + L"\\out";
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 &inheritable, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        PROCESS_INFORMATION info = {};
        std::wstring line = quoted(exe) + L" " + arguments;
        DWORD status = 0xdead;
        if (CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                           &info)) {
            if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &status);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
        CloseHandle(out);
        *process_id = info.dwProcessId;
        return std::make_pair(status, read_file(out_path));
    };
    for (const wchar_t* arguments : {L"--ctrl-c --exit 5", L"--ignore-ctrl-c --ctrl-c --exit 5"}) {
        SCOPED_TRACE(utf8(arguments));
        DWORD host_id = 0, launcher_id = 0;
        const auto host = run_in_console(own_directory() + L"\\dll_host.exe",
                                         quoted(final_dir + L"\\watch_app.dll") + L" " + arguments, &host_id);
        const auto launcher = run_in_console(e2e(L"cached_console.exe"), arguments, &launcher_id);
        EXPECT_EQ(launcher.first, host.first) << launcher.second << "\nthe host's:\n" << host.second;
        EXPECT_EQ(reported(launcher.second, "pid"), std::to_string(launcher_id)) << launcher.second;
        EXPECT_EQ(reported(launcher.second, "ctrl_c_failed"), "<no ctrl_c_failed>") << launcher.second;
        EXPECT_EQ(reported(launcher.second, "ctrl_c"), reported(host.second, "ctrl_c")) << launcher.second;
        EXPECT_NE(reported(host.second, "ctrl_c"), "survived") << "the event never came: " << host.second;
    }
}

// Beside the final directory: where a link made in it may point.
std::wstring beside(const std::wstring& final_dir, const wchar_t* name) {
    return final_dir.substr(0, final_dir.rfind(L'\\')) + L"\\" + name;
}

// What a temporary-files cleaner, a half-finished copy or a hand-made link
// does between two starts: the next start extracts anew into a working
// directory and swaps it in whole (a directory of another identity), and
// what was put in by hand goes with it into the new one. The
// tree's entries come in name order: the top's DLL, sub\deeper, sub, then
// the top again; each damage lies where the check's listings must see it.
// The parent checks the record's entries up to sub\more.txt, the child
// sub\zz.txt, version.txt and the record's end: damage in either part is
// found, and the child that found none waits for the parent's verdict. The
// real launcher checks a record this small alone; the image that shares
// every check splits it so.
TEST_F(CachedMode, DamagedDirectoryIsReplacedWhole) {
    struct damage {
        const char* label;
        bool (*apply)(const std::wstring& final_dir);
        // Wine 8.0 shows a Unix symbolic link to a file as that file (by
        // path, by handle and in listings), so no check can tell it there.
        bool shown_under_wine = true;
    };
    const damage cases[] = {
        {"file deleted", [](const std::wstring& d) { return DeleteFileW((d + L"\\version.txt").c_str()) != 0; }},
        {"file truncated", [](const std::wstring& d) { return write_file(d + L"\\version.txt", ""), true; }},
        {"file grown", [](const std::wstring& d) { return write_file(d + L"\\sub\\more.txt", "more!"), true; }},
        {"file deleted two folders down",
         [](const std::wstring& d) { return DeleteFileW((d + L"\\sub\\deeper\\deep.txt").c_str()) != 0; }},
        {"file deleted after a deeper folder's",
         [](const std::wstring& d) { return DeleteFileW((d + L"\\sub\\zz.txt").c_str()) != 0; }},
        {"file replaced by a directory",
         [](const std::wstring& d) {
             DeleteFileW((d + L"\\version.txt").c_str());
             return CreateDirectoryW((d + L"\\version.txt").c_str(), nullptr) != 0;
         }},
        {"file replaced by a link to a file of its size",
         [](const std::wstring& d) {
             write_file(beside(d, L"same_size.txt"), "1");
             DeleteFileW((d + L"\\version.txt").c_str());
             return make_link(d + L"\\version.txt", beside(d, L"same_size.txt"), false);
         },
         false},
        {"folder replaced by a file",
         [](const std::wstring& d) {
             remove_tree(d + L"\\sub");
             return write_file(d + L"\\sub", "x"), true;
         }},
        {"folder replaced by a link to a copy of itself",
         [](const std::wstring& d) {
             return MoveFileW((d + L"\\sub").c_str(), beside(d, L"sub_copy").c_str()) &&
                    make_link(d + L"\\sub", beside(d, L"sub_copy"));
         }},
        {"record deleted", [](const std::wstring& d) { return DeleteFileW((d + L"\\.onefile-record").c_str()) != 0; }},
        {"record cut short",
         [](const std::wstring& d) {
             const std::string record = read_file(d + L"\\.onefile-record");
             return write_file(d + L"\\.onefile-record", record.substr(0, record.size() - 1)), true;
         }},
        {"record with a byte more",
         [](const std::wstring& d) {
             return write_file(d + L"\\.onefile-record", read_file(d + L"\\.onefile-record") + "x"), true;
         }},
        {"record of another payload",
         [](const std::wstring& d) {
             std::string record = read_file(d + L"\\.onefile-record");
             record[8] ^= 1;  // the identity's first byte
             return write_file(d + L"\\.onefile-record", record), true;
         }},
    };
    for (const wchar_t* exe : {L"cached_tree.exe", L"cached_tree_shared.exe"}) {
        for (const damage& c : cases) {
            SCOPED_TRACE(utf8(exe) + ": " + c.label);
            EXPECT_EQ(reported(run_from_final(exe), "files"), "6");
            const bool applied = c.apply(final_dir);
            EXPECT_TRUE(applied || (under_wine() && !c.shown_under_wine)) << "cannot do that damage here";
            if (applied) expect_tree_replaced_whole(exe);
            // Wine cannot remove a link: the old directory, moved aside, then
            // keeps it.
            for (const std::wstring& aside : onefile_directories(cache)) remove_with_links(aside);
            remove_with_links(final_dir);
            remove_tree(beside(final_dir, L"sub_copy"));
            DeleteFileW(beside(final_dir, L"same_size.txt").c_str());
        }
    }
}

// The process that `parent` created, once one exists (waiting up to 30 s
// and looking as often as it can); 0 when none came.
DWORD child_of(DWORD parent) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof entry;
        DWORD found = 0;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0; more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent) found = entry.th32ProcessID;
        }
        CloseHandle(snapshot);
        if (found != 0) return found;
    }
    return 0;
}

// Lets `process`, made suspended, run (its parent, held still, may not have
// resumed it yet), waiting up to 30 s for its first thread to exist; false
// when none came.
bool let_run(DWORD process) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        bool resumed = false;
        for (BOOL more = Thread32First(snapshot, &entry); more && !resumed; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID != process) continue;
            HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
            if (thread == nullptr) continue;
            DWORD before = 0;
            do {
                before = ResumeThread(thread);
            } while (before != static_cast<DWORD>(-1) && before > 1);
            resumed = before != static_cast<DWORD>(-1);
            CloseHandle(thread);
        }
        CloseHandle(snapshot);
        if (resumed) return true;
    }
    return false;
}

bool still_runs(DWORD process) {
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
    const bool runs = handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    if (handle != nullptr) CloseHandle(handle);
    return runs;
}

typedef LONG(NTAPI* process_switch)(HANDLE process);

// The child checks the record's later part while the parent checks the
// first, and only checks: it tells the parent and ends, having run nothing;
// the application runs once, in the parent's own process, after the
// parent's verdict. Here the parent is held as soon as its child exists,
// while its own part (where a file is gone) is unfinished, and the test
// lets the child run: the child, whose part is whole, ends by itself (status
// 0) and nothing runs. Let go, the parent finds the damage, replaces the
// directory and runs the application itself, once, from the whole
// directory. A parent that was quicker than the test (it ended its child
// before it was held) is tried again. Around the image that shares every
// check: the real one shares only a large record's.
TEST_F(CachedMode, TheChildOnlyChecksItsPartAndTheParentRunsTheApplication) {
    const auto suspend = reinterpret_cast<process_switch>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSuspendProcess")));
    const auto resume = reinterpret_cast<process_switch>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtResumeProcess")));
    ASSERT_TRUE(suspend != nullptr && resume != nullptr);
    const std::wstring outs = make_scratch_directory(L"outs");
    bool held_in_time = false;
    for (int attempt = 0; attempt < 5 && !held_in_time; attempt++) {
        SCOPED_TRACE(attempt);
        run_from_final(L"cached_tree_shared.exe");
        ASSERT_TRUE(DeleteFileW((final_dir + L"\\sub\\deeper\\deep.txt").c_str()));

        const std::wstring out = outs + L"\\" + std::to_wstring(attempt);
        running_launcher launcher = start_launcher(e2e(L"cached_tree_shared.exe"), L"--exit 5", out);
        const DWORD child = child_of(launcher.info.dwProcessId);
        HANDLE child_handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, child);
        suspend(launcher.info.hProcess);
        const bool child_runs = child != 0 && let_run(child);
        // Time enough for the child to check its part and end, and for
        // anything it wrongly ran to report.
        DWORD child_status = STILL_ACTIVE;
        if (child_handle != nullptr && WaitForSingleObject(child_handle, 30000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(child_handle, &child_status);
        }
        Sleep(500);
        const std::string while_held = read_file(out);
        held_in_time = child_status == 0;
        resume(launcher.info.hProcess);
        if (child_handle != nullptr) CloseHandle(child_handle);
        EXPECT_TRUE(child_runs) << "the parent started no child";
        EXPECT_TRUE(while_held.empty()) << "something ran before the parent's verdict: " << while_held;
        EXPECT_EQ(finish_launcher(launcher), 5u);
        const std::string after = read_file(out);
        EXPECT_EQ(reports_of(after, "dll_path"), 1u) << after;
        EXPECT_EQ(reported(after, "files"), "6") << after;
        EXPECT_EQ(reported(after, "pid"), std::to_string(launcher.info.dwProcessId))
            << "the application ran outside the launcher's own process: " << after;
        EXPECT_EQ(read_file(final_dir + L"\\sub\\deeper\\deep.txt"), "deep");
        if (HasFailure()) return;
    }
    EXPECT_TRUE(held_in_time) << "the parent was never held before its verdict";
}

// The file system compares names without regard to case, and so does the
// check: files and folders renamed to another case are still the files the
// record lists, and the directory is used as it is.
TEST_F(CachedMode, NamesInAnotherCaseAreTheSameFiles) {
    run_from_final(L"cached_tree.exe");
    ASSERT_TRUE(MoveFileW((final_dir + L"\\sub").c_str(), (final_dir + L"\\SUB").c_str()));
    ASSERT_TRUE(MoveFileW((final_dir + L"\\version.txt").c_str(), (final_dir + L"\\Version.TXT").c_str()));
    write_file(final_dir + L"\\planted.txt", "put in by hand");
    run_from_final(L"cached_tree.exe");
    EXPECT_EQ(read_file(final_dir + L"\\planted.txt"), "put in by hand") << "the directory was replaced";
}

// A newer build with the same template never runs the old files, and
// keeps what the application wrote beside them, in its own place.
TEST_F(CachedMode, NewBuildReplacesTheOldFiles) {
    run_from_final(L"cached_v1.exe");
    write_file(final_dir + L"\\settings.ini", "mine");
    const std::string out = run_from_final(L"cached_v2.exe");
    EXPECT_EQ(reported(out, "files"), "5") << "the four packed and settings.ini: " << out;
    EXPECT_EQ(read_file(final_dir + L"\\version.txt"), "2");
    EXPECT_EQ(read_file(final_dir + L"\\sub\\more.txt"), "more");
    EXPECT_EQ(read_file(final_dir + L"\\settings.ini"), "mine");
    // And back: the identity decides, not the age. The folder only the
    // newer build packed goes, but for what the application put in it.
    write_file(final_dir + L"\\sub\\user.txt", "also mine");
    run_from_final(L"cached_v1.exe");
    EXPECT_EQ(read_file(final_dir + L"\\version.txt"), "1");
    EXPECT_FALSE(path_exists(final_dir + L"\\sub\\more.txt"));
    EXPECT_EQ(read_file(final_dir + L"\\sub\\user.txt"), "also mine");
    EXPECT_EQ(read_file(final_dir + L"\\settings.ini"), "mine");
}

// Sixteen first starts at once: one extracts while the others wait, and
// every one runs from the final directory (a start that extracted for
// itself would have found the name taken and run from its own copy).
TEST_F(CachedMode, SixteenFirstStartsExtractOnce) {
    const std::wstring outs = make_scratch_directory(L"outs");
    std::vector<running_launcher> launchers;
    for (int i = 0; i < 16; i++) {
        launchers.push_back(start_launcher(e2e(L"cached_v1.exe"), L"--exit " + std::to_wstring(i + 10),
                                           outs + L"\\" + std::to_wstring(i)));
    }
    std::set<std::string> paths;
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(finish_launcher(launchers[i]), static_cast<unsigned long>(i + 10));
        paths.insert(reported(read_file(outs + L"\\" + std::to_wstring(i)), "dll_path"));
    }
    EXPECT_EQ(paths, std::set<std::string>{utf8(final_dir + L"\\watch_app.dll")});
}

// A first start killed while it extracts leaves only its working
// directory; the next start sweeps it away and works.
TEST_F(CachedMode, FirstStartKilledHalfWay) {
    const std::wstring out = make_scratch_directory(L"out") + L"\\out.txt";
    running_launcher launcher = start_launcher(e2e(L"cached_big.exe"), L"--exit 5", out);
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; i++) {
        // Half-way: the working directory holds its record (from its first
        // moment on) and is being filled.
        const std::vector<std::wstring> working = onefile_directories(cache);
        seen = !working.empty() && path_exists(working[0] + L"\\.onefile-record");
        if (!seen) Sleep(1);
    }
    ASSERT_TRUE(seen) << "no working directory appeared";
    TerminateProcess(launcher.info.hProcess, 1);
    finish_launcher(launcher);
    ASSERT_FALSE(path_exists(final_dir)) << "the start ended before it could be killed half-way";
    EXPECT_EQ(onefile_directories(cache).size(), 1u);

    const process_result next = run_cached(L"cached_big.exe");
    EXPECT_EQ(next.exit_code, 5u) << next.out << next.err;
    EXPECT_EQ(reported(next.out, "dll_path"), utf8(final_dir + L"\\watch_app.dll"));
}

// While a run of the old build still uses the directory, a new build cannot
// swap it: that start runs from a per-run copy of its own and removes it;
// the old run keeps its files. The next start after the old run swaps.
TEST_F(CachedMode, DirectoryInUseIsLeftToItsRun) {
    const std::wstring outs = make_scratch_directory(L"outs");
    // Sleeps far longer than the test under emulation takes; ended by the test.
    running_launcher old_run = start_launcher(e2e(L"cached_v1.exe"), L"--sleep 600000 --exit 5", outs + L"\\old");
    ASSERT_NE(reported(wait_for_report(outs + L"\\old", "dacl"), "pid"), "<no pid>");

    const process_result during = run_cached(L"cached_v2.exe");
    EXPECT_EQ(during.exit_code, 5u) << during.out << during.err;
    const std::string during_path = reported(during.out, "dll_path");
    EXPECT_EQ(during_path.rfind(utf8(cache + L"\\onefile_"), 0), 0u) << during.out;
    EXPECT_EQ(reported(during.out, "files"), "4") << during.out;
    EXPECT_EQ(read_file(final_dir + L"\\version.txt"), "1") << "the running old build lost its files";

    TerminateProcess(old_run.info.hProcess, 1);  // the job takes the application along
    finish_launcher(old_run);
    const std::string after = run_from_final(L"cached_v2.exe");
    EXPECT_EQ(read_file(final_dir + L"\\version.txt"), "2");
}


// What someone else put at the final path is never run, and never removed:
// a directory that other accounts may write, a link, and a directory of our
// own account without our record (an application's own data folder at that
// path, say), which only the launcher's record would make its to replace.
// That start runs from a per-run directory in the temporary folder, or from
// a working directory beside the final one.
TEST_F(CachedMode, PlantedDirectoriesAreNeverRun) {
    const std::wstring outside = temp.own + L"\\outside";
    CreateDirectoryW(outside.c_str(), nullptr);
    write_file(outside + L"\\watch_app.dll", "planted");
    CreateDirectoryW(cache.c_str(), nullptr);

    struct planting {
        const char* label;
        bool (*plant)(const std::wstring& final_dir, const std::wstring& outside);
    };
    const planting cases[] = {
        {"own directory without a record",
         [](const std::wstring& d, const std::wstring&) {
             CreateDirectoryW(d.c_str(), nullptr);
             write_file(d + L"\\watch_app.dll", "planted");
             return true;
         }},
        {"directory others may write",
         [](const std::wstring& d, const std::wstring&) {
             CreateDirectoryW(d.c_str(), nullptr);
             write_file(d + L"\\watch_app.dll", "planted");
             let_everyone_write(d);
             return everyone_may_write(d);
         }},
        {"link to another directory",
         [](const std::wstring& d, const std::wstring& o) {
             return make_link(d, o) && read_file(d + L"\\watch_app.dll") == "planted";
         }},
        {"file", [](const std::wstring& d, const std::wstring&) { return write_file(d, "planted"), true; }},
    };
    for (const planting& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.plant(final_dir, outside)) << "cannot plant here";
        const process_result result = run_cached(L"cached_v1.exe");
        EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
        const std::string dll_path = reported(result.out, "dll_path");
        EXPECT_TRUE(dll_path.rfind(utf8(temp.own + L"\\onefile_"), 0) == 0 ||
                    dll_path.rfind(utf8(cache + L"\\onefile_"), 0) == 0)
            << result.out;
        const DWORD attributes = GetFileAttributesW(final_dir.c_str());
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the planted entry was removed";
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) EXPECT_TRUE(read_file(final_dir + L"\\watch_app.dll") == "planted");
        EXPECT_EQ(read_file(outside + L"\\watch_app.dll"), "planted");
        if (GetFileAttributesW(final_dir.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) {
            remove_with_links(final_dir);
        } else {
            remove_tree(final_dir);
        }
        ASSERT_FALSE(path_exists(final_dir)) << "cannot clear the planted entry";
    }
}

namespace {

// What `folder` holds, by name (only folders, in the tests below).
std::set<std::wstring> folder_names(const std::wstring& folder) {
    const std::vector<std::wstring> names = names_in(folder, L"*");
    return std::set<std::wstring>(names.begin(), names.end());
}

std::string joined(const std::set<std::wstring>& names) {
    std::string text;
    for (const std::wstring& name : names) text += utf8(name) + " ";
    return text;
}

// keepN_vK.exe: version K.0.0.0 of "app" in {TEMP}\versions\{VERSION},
// built with --keep-versions N (0: without it).
std::wstring versioned(int keep, int version) {
    return L"keep" + std::to_wstring(keep) + L"_v" + std::to_wstring(version) + L".exe";
}

}  // namespace

// A start that installs a new version removes the launcher's directories of
// older versions of the same template, keeping the N most recently used
// (itself counted): versions 1, 2, then 1 again, then 3. Beside them stay a
// folder the launcher did not make (no record) and another product's
// directory of the same template.
TEST_F(CachedMode, NewVersionsPruneTheLeastRecentlyUsed) {
    struct keeping {
        int keep;
        // The version folders after each start of 1, 2, 1, 3.
        std::vector<std::set<std::wstring>> after;
    };
    const keeping cases[] = {
        {0, {{L"1.0.0.0"}, {L"1.0.0.0", L"2.0.0.0"}, {L"1.0.0.0", L"2.0.0.0"}, {L"1.0.0.0", L"2.0.0.0", L"3.0.0.0"}}},
        {2, {{L"1.0.0.0"}, {L"1.0.0.0", L"2.0.0.0"}, {L"1.0.0.0", L"2.0.0.0"}, {L"1.0.0.0", L"3.0.0.0"}}},
        {1, {{L"1.0.0.0"}, {L"2.0.0.0"}, {L"1.0.0.0"}, {L"3.0.0.0"}}},
    };
    const std::wstring versions = temp.own + L"\\versions";
    const std::set<std::wstring> others = {L"0.9.0.0", L"9.0.0.0"};
    for (const keeping& c : cases) {
        SCOPED_TRACE("--keep-versions " + std::to_string(c.keep));
        CreateDirectoryW(versions.c_str(), nullptr);
        CreateDirectoryW((versions + L"\\0.9.0.0").c_str(), nullptr);
        write_file(versions + L"\\0.9.0.0\\watch_app.dll", "not the launcher's");
        ASSERT_EQ(run_cached(L"other_product.exe").exit_code, 5u);
        const int order[] = {1, 2, 1, 3};
        for (int step = 0; step < 4; step++) {
            const process_result result = run_cached(versioned(c.keep, order[step]).c_str());
            EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
            std::set<std::wstring> expected = c.after[step];
            expected.insert(others.begin(), others.end());
            EXPECT_EQ(joined(folder_names(versions)), joined(expected)) << "after version " << order[step];
        }
        EXPECT_EQ(read_file(versions + L"\\0.9.0.0\\watch_app.dll"), "not the launcher's");
        remove_tree(versions);
    }
}

// A version still running is never removed, even with --keep-versions 1:
// its run holds the directory. The next new version, once it has ended,
// removes it.
TEST_F(CachedMode, AVersionInUseIsNeverPruned) {
    const std::wstring versions = temp.own + L"\\versions";
    const std::wstring outs = make_scratch_directory(L"outs");
    running_launcher old_run = start_launcher(e2e(versioned(1, 1).c_str()), L"--sleep 600000 --exit 5", outs + L"\\old");
    const std::string pid = reported(wait_for_report(outs + L"\\old", "dacl"), "pid");
    ASSERT_NE(pid, "<no pid>");
    HANDLE application = OpenProcess(SYNCHRONIZE, FALSE /* bInheritHandle */, std::stoul(pid));

    const process_result during = run_cached(versioned(1, 2).c_str());
    EXPECT_EQ(during.exit_code, 5u) << during.out << during.err;
    EXPECT_EQ(reported(during.out, "dll_path"), utf8(versions + L"\\2.0.0.0\\watch_app.dll"));
    EXPECT_EQ(joined(folder_names(versions)), joined({L"1.0.0.0", L"2.0.0.0"})) << "a running version was removed";

    TerminateProcess(old_run.info.hProcess, 1);
    finish_launcher(old_run);
    // The job ends the application with its parent, a moment later: until
    // then its DLL keeps the directory in use.
    if (application != nullptr) {
        WaitForSingleObject(application, 30000);
        CloseHandle(application);
    }
    ASSERT_EQ(run_cached(versioned(1, 3).c_str()).exit_code, 5u);
    EXPECT_EQ(joined(folder_names(versions)), joined({L"3.0.0.0"}));
    remove_tree(versions);
}
