// What users of single-file executables run into off the happy path: a
// parent killed from the task manager, many launches at once, deep and
// non-ASCII paths.
#include "tests/support/launcher_runs.h"
#include "tests/support/private_temp_fixture.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace {

std::wstring e2e(const wchar_t* exe) {
    return own_directory() + L"\\e2e\\" + exe;
}

std::wstring probe() {
    return own_directory() + L"\\launcher_probe.exe";
}

class Robustness : public private_temp_fixture {};

}  // namespace

// The parent killed while the application waits: the job takes the
// application down with it, a process that the application started itself
// lives on, and the next launch removes the directory left behind.
TEST_F(Robustness, KilledParentTakesTheApplicationAlongAndTheNextLaunchSweeps) {
    const std::wstring out_path = make_scratch_directory(L"out") + L"\\out.txt";
    running_launcher launcher = start_launcher(
        e2e(L"watch_app.exe"), L"--start " + quoted(quoted(probe()) + L" sleep 30000") + L" --sleep 60000", out_path);
    const std::string out = wait_for_report(out_path, "started");
    const DWORD app_id = std::stoul(reported(out, "pid"));
    const DWORD started_id = std::stoul(reported(out, "started"));
    HANDLE app = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, app_id);
    HANDLE started = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, started_id);
    ASSERT_NE(app, nullptr) << out;
    ASSERT_NE(started, nullptr) << out;
    ASSERT_EQ(onefile_directories().size(), 1u);
    const std::wstring left = onefile_directories()[0];

    ASSERT_TRUE(TerminateProcess(launcher.info.hProcess, 1));
    WaitForSingleObject(launcher.info.hProcess, INFINITE);
    EXPECT_EQ(WaitForSingleObject(app, 1000), WAIT_OBJECT_0) << "the application outlived its parent";
    EXPECT_EQ(WaitForSingleObject(started, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "a process the application started went down with it";
    EXPECT_TRUE(path_exists(left)) << "nothing was left to sweep";

    // The killed parent's handle stays open, so its id cannot be reused and
    // count as a live run.
    process_result next = run_process(e2e(L"watch_app.exe"), quoted(e2e(L"watch_app.exe")) + L" --exit 4");
    EXPECT_EQ(next.exit_code, 4u) << next.out << next.err;
    EXPECT_FALSE(path_exists(left)) << "the dead parent's directory was not swept";

    TerminateProcess(app, 0);
    TerminateProcess(started, 0);
    CloseHandle(app);
    CloseHandle(started);
    CloseHandle(launcher.info.hProcess);
    CloseHandle(launcher.out);
}

// Sixteen launches of one executable at once, each sweeping at its start
// while the others' directories exist: every one gets a directory of its
// own, ends with its own status, and nothing is left. A dead parent's
// directory goes; names that merely look alike stay.
TEST_F(Robustness, SixteenAtOnceEachWithItsOwnDirectory) {
    // An ended process whose handle is held: its id is certainly dead.
    started_process ended = start_process(probe(), quoted(probe()) + L" sleep 0");
    WaitForSingleObject(static_cast<HANDLE>(ended.handle), INFINITE);
    const std::wstring dead = std::to_wstring(ended.id);
    const std::wstring leftover = temp.own + L"\\onefile_" + dead + L"_012345_AbCdEfGh-_9";
    CreateDirectoryW(leftover.c_str(), nullptr);
    CreateDirectoryW((leftover + L"\\sub").c_str(), nullptr);
    write_file(leftover + L"\\sub\\app.dll", "old");
    write_file(leftover + L"\\.onefile-record", "");  // the mark of a launcher's directory
    const std::vector<std::wstring> look_alikes = {
        L"onefile_" + dead + L"_012345_AbCdEfGh-_",    // ten random characters
        L"onefile_" + dead + L"_01234_AbCdEfGh-_9",    // five digits
        L"onefile_" + dead + L"_012345_AbCdEfGh-_9x",  // one character more
        L"onefile_" + dead + L"_012345_AbCdEfGh-.9",   // not base64url
        L"ONEFILE_" + dead + L"_012345_AbCdEfGh-_8",  // not as the launcher spells it
        L"onefile_4294967296_012345_AbCdEfGh-_9",     // beyond a 32-bit process id
        L"onefile__012345_AbCdEfGh-_9",               // no process id
        L"onefile_notes",
        // The right name and a dead process, but no record: not the launcher's.
        L"onefile_" + dead + L"_012345_NoRecordXYZ",
        // A matching name whose process is alive: this test program's.
        L"onefile_" + std::to_wstring(GetCurrentProcessId()) + L"_012345_AbCdEfGh-_9",
    };
    for (const std::wstring& name : look_alikes) CreateDirectoryW((temp.own + L"\\" + name).c_str(), nullptr);
    write_file(temp.own + L"\\onefile_" + dead + L"_543210_AbCdEfGh-_9", "a file, not a directory");

    const std::wstring out_folder = make_scratch_directory(L"outs");
    std::vector<running_launcher> launchers;
    for (int i = 0; i < 16; i++) {
        launchers.push_back(start_launcher(e2e(L"watch_app.exe"), L"--sleep 500 --exit " + std::to_wstring(i + 10),
                                           out_folder + L"\\" + std::to_wstring(i)));
    }
    std::set<std::string> directories;
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(WaitForSingleObject(launchers[i].info.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(launchers[i].info.hProcess, &code);
        const std::string out = read_file(out_folder + L"\\" + std::to_wstring(i));
        EXPECT_EQ(code, static_cast<DWORD>(i + 10)) << out;
        directories.insert(reported(out, "dll_path"));
        CloseHandle(launchers[i].info.hProcess);
        CloseHandle(launchers[i].out);
    }
    EXPECT_EQ(directories.size(), 16u) << "two launches shared a directory";
    EXPECT_FALSE(path_exists(leftover));
    for (const std::wstring& name : look_alikes) {
        EXPECT_TRUE(path_exists(temp.own + L"\\" + name)) << utf8(name);
        RemoveDirectoryW((temp.own + L"\\" + name).c_str());
    }
    EXPECT_EQ(read_file(temp.own + L"\\onefile_" + dead + L"_543210_AbCdEfGh-_9"), "a file, not a directory");
    DeleteFileW((temp.own + L"\\onefile_" + dead + L"_543210_AbCdEfGh-_9").c_str());
    CloseHandle(static_cast<HANDLE>(ended.handle));
}

namespace {

// Runs EXE (copied to FOLDER under a name holding ODD) with ODD as argument;
// it must find every packed file and leave nothing behind.
void run_from(const std::wstring& folder, const std::wstring& odd, const wchar_t* exe, const char* files) {
    const std::wstring copy = folder + L"\\" + odd + L" " + exe;
    ASSERT_TRUE(CopyFileW(e2e(exe).c_str(), copy.c_str(), FALSE));
    process_result result = run_process(copy, quoted(copy) + L" " + quoted(odd) + L" --exit 6");
    EXPECT_EQ(result.exit_code, 6u) << utf8(exe) << ": " << result.out << result.err;
    EXPECT_EQ(reported(result.out, "files"), files) << utf8(exe) << ": " << result.out;
    const std::string expected_start = utf8(temp_folder() + L"\\onefile_");
    EXPECT_EQ(reported(result.out, "dll_path").compare(0, expected_start.size(), expected_start), 0) << result.out;
    EXPECT_EQ(onefile_directories().size(), 0u) << utf8(exe) << " left its directory";
}

// Accented Latin, CJK and a character outside the Basic Multilingual Plane.
const std::wstring odd = L"\x00E9t\x00E9 \x65E5\x672C \xD83D\xDE00";

}  // namespace

// An executable and a temporary folder whose paths hold non-ASCII text, and
// archive names of the same kind: everything extracts, runs and goes.
TEST_F(Robustness, NonAsciiPathsAndNames) {
    const std::wstring exe_folder = make_scratch_directory(odd.c_str());
    const std::wstring odd_temp = make_scratch_directory((L"temp " + odd).c_str());
    use_temp_folder(odd_temp);
    ASSERT_EQ(temp_folder(), odd_temp);
    run_from(exe_folder, odd, L"unicode_app.exe", "4");
    use_temp_folder(temp.own);
}

// Files more than 260 characters below the target directory, one with a
// name near the archive's limit of 1023 units, from a non-ASCII temporary folder.
TEST_F(Robustness, DeepPaths) {
    const std::wstring exe_folder = make_scratch_directory(L"deep");
    const std::wstring odd_temp = make_scratch_directory((L"temp " + odd).c_str());
    use_temp_folder(odd_temp);
    ASSERT_EQ(temp_folder(), odd_temp);
    run_from(exe_folder, odd, L"deep_app.exe", "4");
    use_temp_folder(temp.own);
}

// The application starts its own executable again and ends. A relaunch
// that inherits the application's handles (among them the one by which a
// child proves its parent) joins the first run: same directory, outside the
// job; the parent must not remove the directory under it, so it waits until
// no process uses the directory any more, and only then removes it and
// returns. One that inherits nothing runs as an instance of its own, from a
// directory of its own. Either way it finds every file for as long as it runs.
TEST_F(Robustness, ARelaunchedApplicationKeepsItsFilesAfterTheFirstChildEnds) {
    struct row {
        const wchar_t* start;
        bool joins;
    };
    for (const row& r : {row{L"--start-inheriting", true}, row{L"--start", false}}) {
        const std::wstring second_out = make_scratch_directory(L"relaunch") + L"\\second.txt";
        const std::wstring exe = e2e(L"unicode_app.exe");
        const std::wstring relaunch = quoted(exe) + L" --out " + quoted(second_out) + L" --recount-after 3000";
        process_result first = run_process(exe, quoted(exe) + L" " + r.start + L" " + quoted(relaunch) + L" --exit 5");
        const std::string where = utf8(r.start);
        EXPECT_EQ(first.exit_code, 5u) << where << ": " << first.out << first.err;
        EXPECT_EQ(reported(first.out, "files"), "4") << where << ": " << first.out;
        const std::string second = read_file(second_out);
        if (r.joins) {
            EXPECT_EQ(reported(second, "dll_path"), reported(first.out, "dll_path")) << "the relaunch did not join the run";
        } else {
            EXPECT_NE(reported(second, "dll_path"), reported(first.out, "dll_path")) << "the relaunch joined the run";
        }
        EXPECT_EQ(reported(second, "files"), "4") << where << ": " << second;
        EXPECT_EQ(reported(second, "files_later"), "4") << where << ": files went while the relaunch ran: " << second;
    }
}

// Another process of the same user tries, from the start of the run until
// the application has ended, to move the target directory away and put one
// of its own, with its own DLL, in its place. The parent's handle on the
// directory (no delete sharing) makes every attempt fail, and the
// application that runs is the packed one. (Once the application has ended,
// the parent empties the directory and then lets go of it: a rename then
// gains nothing, and what is found at the name is removed only if it is the
// same directory.)
TEST_F(Robustness, TheTargetDirectoryCannotBeRenamedOrReplacedDuringTheRun) {
    const std::wstring out_path = make_scratch_directory(L"rename") + L"\\out.txt";
    const std::wstring planted_dll = own_directory() + L"\\fixtures\\test_app\\test_app.dll";
    running_launcher launcher = start_launcher(e2e(L"watch_app.exe"), L"--sleep 1500 --exit 3", out_path);
    int attempts = 0;
    int renamed = 0;
    HANDLE application = nullptr;
    while (WaitForSingleObject(launcher.info.hProcess, 0) == WAIT_TIMEOUT) {
        if (application == nullptr) {
            const std::string pid = reported(read_file(out_path), "pid");
            if (pid.find('<') == std::string::npos) application = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid));
        }
        if (application != nullptr && WaitForSingleObject(application, 0) == WAIT_OBJECT_0) break;
        for (const std::wstring& directory : onefile_directories()) {
            if (directory.size() > 6 && directory.compare(directory.size() - 6, 6, L"_moved") == 0) continue;
            attempts++;
            if (!MoveFileExW(directory.c_str(), (directory + L"_moved").c_str(), 0)) continue;
            renamed++;
            CreateDirectoryW(directory.c_str(), nullptr);
            CopyFileW(planted_dll.c_str(), (directory + L"\\watch_app.dll").c_str(), FALSE);
        }
        Sleep(1);
    }
    WaitForSingleObject(launcher.info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(launcher.info.hProcess, &code);
    CloseHandle(launcher.info.hProcess);
    CloseHandle(launcher.out);
    if (application != nullptr) CloseHandle(application);
    const std::string out = read_file(out_path);
    EXPECT_GT(attempts, 0) << "the directory was never seen";
    EXPECT_EQ(renamed, 0) << "the target directory was moved away during the run";
    EXPECT_EQ(code, 3u) << out;
    EXPECT_NE(reported(out, "pid"), "<no pid>") << "not the packed application: " << out;
    for (const std::wstring& directory : onefile_directories()) remove_tree(directory);
}
