// What a start trusts, tried as another process of the same user would try
// it: swapping the executable's file, forging the variables that make a
// child, and the application's own update of its executable, which must
// keep working.
#include "tests/support/directory_links.h"
#include "tests/support/launcher_runs.h"
#include "tests/support/payload_maker.h"
#include "tests/support/private_temp_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string swapped_line = "Error, the executable's file is not the program that was started.\r\n";

std::wstring e2e(const wchar_t* exe) {
    return own_directory() + L"\\e2e\\" + exe;
}

uint32_t u32_at(const std::string& bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
           static_cast<unsigned char>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// BYTES with one byte flipped in the middle of the raw data of the first
// section whose characteristics hold FLAG.
std::string with_section_byte_changed(std::string bytes, uint32_t flag) {
    const size_t nt = u32_at(bytes, 0x3c);
    const size_t sections = static_cast<unsigned char>(bytes[nt + 6]) | static_cast<unsigned char>(bytes[nt + 7]) << 8;
    const size_t optional_size = static_cast<unsigned char>(bytes[nt + 20]) | static_cast<unsigned char>(bytes[nt + 21]) << 8;
    for (size_t i = 0; i < sections; i++) {
        const size_t header = nt + 24 + optional_size + 40 * i;
        const uint32_t raw_size = u32_at(bytes, header + 16);
        if ((u32_at(bytes, header + 36) & flag) == 0 || raw_size == 0) continue;
        const size_t at = u32_at(bytes, header + 20) + raw_size / 2;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
        return bytes;
    }
    ADD_FAILURE() << "no section with characteristics " << flag;
    return bytes;
}

std::string with_last_byte_changed(std::string bytes) {
    bytes.back() = static_cast<char>(bytes.back() ^ 0x40);
    return bytes;
}

class StartTrust : public private_temp_fixture {};

}  // namespace

// The attacker renames the executable aside while the process the user
// started has not yet run a single instruction of its own (here: created
// suspended), and puts another file at its path. Whatever it put there, the
// start either ends with one line and status 2 before starting anything
// from that file, or (for a faithful copy) runs the packed application.
TEST_F(StartTrust, AFileSwappedInBeforeTheStartIsNeverRun) {
    const std::string probe = read_file(own_directory() + L"\\launcher_probe.exe");
    struct row {
        const char* what;
        const wchar_t* exe;
        std::function<std::string(const std::string&)> planted;
        bool runs_the_application;
    };
    const row rows[] = {
        {"another program", L"watch_app.exe", [&](const std::string&) { return probe; }, false},
        {"one byte of code changed", L"watch_app.exe",
         [](const std::string& real) { return with_section_byte_changed(real, IMAGE_SCN_MEM_EXECUTE); }, false},
        {"one byte of writable data changed", L"watch_app.exe",
         [](const std::string& real) { return with_section_byte_changed(real, IMAGE_SCN_MEM_WRITE); }, false},
        {"one byte of code changed, payload after the image", L"appended\\watch_app.exe",
         [](const std::string& real) { return with_section_byte_changed(real, IMAGE_SCN_MEM_EXECUTE); }, false},
        // The image is the same; the payload that the parent reads from the
        // file is not (its last byte lies after the compressed data).
        {"the payload after the image changed", L"appended\\watch_app.exe", with_last_byte_changed, false},
        {"a faithful copy", L"watch_app.exe", [](const std::string& real) { return real; }, true},
    };
    for (const row& r : rows) {
        const std::wstring folder = make_scratch_directory(L"swapped");
        const std::wstring exe = folder + L"\\app.exe";
        const std::string real = read_file(e2e(r.exe));
        write_file(exe, real);
        const std::wstring out_path = folder + L"\\out.txt";
        running_launcher launcher = start_launcher(exe, L"--exit 3", out_path, true);
        ASSERT_TRUE(MoveFileExW(exe.c_str(), (exe + L".old").c_str(), 0)) << r.what << ": " << GetLastError();
        write_file(exe, r.planted(real));
        ResumeThread(launcher.info.hThread);
        CloseHandle(launcher.info.hThread);
        const unsigned long code = finish_launcher(launcher);
        const std::string out = read_file(out_path);
        if (r.runs_the_application) {
            EXPECT_EQ(code, 3u) << r.what << ": " << out;
            EXPECT_NE(reported(out, "pid"), "<no pid>") << r.what << ": " << out;
        } else {
            EXPECT_EQ(code, 2u) << r.what << ": " << out;
            EXPECT_EQ(out, swapped_line) << r.what;
        }
        // A failure after extraction leaves its directory for the sweep.
        for (const std::wstring& directory : onefile_directories()) remove_tree(directory);
    }
}

// The payload that lies after the image is the part of the file that the
// system never maps: a copy whose every byte before it is the original's
// (so the image digest holds) and whose payload is a complete small archive
// holding another DLL under the application's name, padded with zeros to
// the original payload's length, swapped in before the start. The parent
// refuses it before anything runs from it, leaves nothing behind and, in the
// cached mode, installs nothing: the untouched executable's next start runs
// the real application.
TEST_F(StartTrust, AnAppendedPayloadThatEndsEarlyIsNeverRun) {
    // The attacker's DLL says so when it is loaded.
    const std::string planted_dll = read_file(own_directory() + L"\\fixtures\\planted\\planted.dll");
    const std::wstring planted_ran = make_scratch_directory(L"marks") + L"\\planted_ran";
    scoped_environment environment;
    environment.set(L"ONEFILE_TEST_PLANTED_RAN", planted_ran);
    struct row {
        const char* what;
        const wchar_t* exe;
        std::wstring final_dir;  // cached mode: where the directory goes; empty per run
    };
    const row rows[] = {
        {"per run", L"appended\\watch_app.exe", L""},
        {"cached", L"cached_appended.exe", temp.own + L"\\cached\\appended"},
    };
    for (const row& r : rows) {
        const std::wstring folder = make_scratch_directory(L"early end");
        const std::wstring exe = folder + L"\\app.exe";
        const std::string real = read_file(e2e(r.exe));
        write_file(exe, real);
        // The trailer, the payload's last 8 bytes, counts the bytes before it.
        unsigned long long before_trailer = 0;
        for (int i = 7; i >= 0; i--) before_trailer = before_trailer << 8 | static_cast<unsigned char>(real[real.size() - 8 + i]);
        const size_t payload_start = real.size() - static_cast<size_t>(before_trailer) - 8;
        std::string crafted = real.substr(0, payload_start) + make_payload_of({{L"watch_app.dll", planted_dll}});
        ASSERT_LT(crafted.size(), real.size()) << r.what;
        crafted.resize(real.size(), '\0');

        const std::wstring out_path = folder + L"\\out.txt";
        running_launcher launcher = start_launcher(exe, L"--exit 3", out_path, true);
        ASSERT_TRUE(MoveFileExW(exe.c_str(), (exe + L".old").c_str(), 0)) << r.what << ": " << GetLastError();
        write_file(exe, crafted);
        ResumeThread(launcher.info.hThread);
        CloseHandle(launcher.info.hThread);
        const unsigned long code = finish_launcher(launcher);
        const std::string out = read_file(out_path);
        EXPECT_EQ(code, 2u) << r.what << ": " << out;
        EXPECT_EQ(out, swapped_line) << r.what;
        EXPECT_FALSE(path_exists(planted_ran)) << r.what << ": the planted DLL ran";
        EXPECT_EQ(onefile_directories().size(), 0u) << r.what << ": the refused payload's directory stayed";
        if (!r.final_dir.empty()) EXPECT_FALSE(path_exists(r.final_dir)) << r.what << ": installed";

        ASSERT_TRUE(MoveFileExW((exe + L".old").c_str(), exe.c_str(), MOVEFILE_REPLACE_EXISTING)) << r.what;
        const process_result next = run_process(exe, quoted(exe) + L" --exit 4");
        EXPECT_EQ(next.exit_code, 4u) << r.what << ": " << next.out << next.err;
        EXPECT_FALSE(path_exists(planted_ran)) << r.what << ": the planted DLL ran at the next start";
        EXPECT_NE(reported(next.out, "pid"), "<no pid>") << r.what << ": " << next.out;
        if (!r.final_dir.empty()) {
            EXPECT_EQ(reported(next.out, "dll_path"), utf8(r.final_dir + L"\\watch_app.dll")) << next.out;
            remove_tree(r.final_dir);
        }
    }
}

// From its start until its child runs, the parent holds its executable's
// file: every attempt to rename it (which replacing it needs) fails. The
// attacker here tries while the parent extracts (its directory is there)
// and before it has started any process; an 8 MiB payload keeps that window
// open long enough to be seen.
TEST_F(StartTrust, TheExecutableCannotBeRenamedBeforeTheChildRuns) {
    const std::wstring folder = make_scratch_directory(L"held");
    const std::wstring exe = folder + L"\\app.exe";
    ASSERT_TRUE(CopyFileW(e2e(L"big_app.exe").c_str(), exe.c_str(), FALSE));
    const std::wstring out_path = folder + L"\\out.txt";
    int attempts = 0;
    int renamed = 0;
    // Under emulation a start may pass through the window before the loop
    // sees it: a few starts, until one was seen.
    for (int start = 0; start < 5 && attempts == 0; start++) {
        DeleteFileW(out_path.c_str());
        running_launcher launcher = start_launcher(exe, L"--exit 3", out_path);
        while (WaitForSingleObject(launcher.info.hProcess, 0) == WAIT_TIMEOUT &&
               read_file(out_path).find("pid=[") == std::string::npos) {
            if (onefile_directories().empty() || has_process_started_by(launcher.info.dwProcessId)) continue;
            attempts++;
            if (!MoveFileExW(exe.c_str(), (exe + L".old").c_str(), 0)) continue;
            // A rename after the child was made is the application's right.
            if (!has_process_started_by(launcher.info.dwProcessId)) renamed++;
            MoveFileExW((exe + L".old").c_str(), exe.c_str(), 0);
        }
        EXPECT_EQ(finish_launcher(launcher), 3u) << read_file(out_path);
    }
    EXPECT_GT(attempts, 0) << "the extraction was never seen";
    EXPECT_EQ(renamed, 0) << "the executable was renamed before the child ran from it";
}


// The user starts the executable through a folder link that another
// process of the user owns (a junction a known folder was moved to, say).
// Once the run's directory exists, and before the child is made, the link
// is pointed at a folder where another program has the executable's name.
// The child, which gets the parent's rights, is started from the file the
// parent holds: the other program never runs, whatever the start then
// makes of it (it runs the application, or ends with status 2).
TEST_F(StartTrust, TheChildRunsFromTheHeldFileWhereverALinkAboveItPointsLater) {
    const std::wstring folder = make_scratch_directory(L"linked");
    for (const wchar_t* name : {L"real", L"other"}) CreateDirectoryW((folder + L"\\" + name).c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(e2e(L"big_app.exe").c_str(), (folder + L"\\real\\app.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((own_directory() + L"\\fixtures\\test_program_console\\test_program.exe").c_str(),
                          (folder + L"\\other\\app.exe").c_str(), FALSE));
    const std::wstring link = folder + L"\\link";
    const link_kind kind = make_junction(link, folder + L"\\real", L"real");
    ASSERT_NE(kind, link_kind::none) << "no way to make a directory link here";
    const std::wstring out_path = folder + L"\\out.txt";
    int repointed = 0;
    // Under emulation a start may pass through the window before the loop
    // sees it: a few starts, until one was caught in it.
    for (int start = 0; start < 5 && repointed == 0; start++) {
        DeleteFileW(out_path.c_str());
        running_launcher launcher = start_launcher(link + L"\\app.exe", L"--exit 3", out_path);
        bool moved = false;
        while (!moved && WaitForSingleObject(launcher.info.hProcess, 0) == WAIT_TIMEOUT) {
            if (onefile_directories().empty() || has_process_started_by(launcher.info.dwProcessId)) continue;
            EXPECT_TRUE(repoint_link(link, kind, L"other"));
            moved = true;
            if (!has_process_started_by(launcher.info.dwProcessId)) repointed++;
        }
        const unsigned long status = finish_launcher(launcher);
        const std::string out = read_file(out_path);
        EXPECT_TRUE(status == 3u || status == 2u) << status << ": " << out;
        EXPECT_EQ(out.find("module=["), std::string::npos) << "the other program ran: " << out;
        if (moved) EXPECT_TRUE(repoint_link(link, kind, L"real"));
    }
    EXPECT_GT(repointed, 0) << "the link was never pointed elsewhere before the child was made";
}

// An application that updates itself as it runs: the running file renamed
// aside, the new version written at its path, and the new version started
// at once, passing on its handles as a restart would. Both places of the
// payload. The new version has files of its own (3 where the old one has
// 1), so it must not join the old version's run: it runs as an instance of
// its own and finds its files.
TEST_F(StartTrust, TheApplicationCanReplaceItsOwnExecutableWhileItRuns) {
    const std::wstring new_version = e2e(L"unicode_app.exe");
    for (const wchar_t* exe : {L"watch_app.exe", L"appended\\watch_app.exe"}) {
        const std::wstring folder = make_scratch_directory(L"update");
        const std::wstring app = folder + L"\\app.exe";
        const std::wstring second_out = folder + L"\\second.txt";
        ASSERT_TRUE(CopyFileW(e2e(exe).c_str(), app.c_str(), FALSE));
        const std::wstring restart = quoted(app) + L" --out " + quoted(second_out) + L" --recount-after 500";
        process_result first = run_process(app, quoted(app) + L" --self-update " + quoted(new_version) +
                                                    L" --start-inheriting " + quoted(restart) + L" --exit 4");
        EXPECT_EQ(first.exit_code, 4u) << utf8(exe) << ": " << first.out << first.err;
        EXPECT_EQ(reported(first.out, "self_update"), "done") << utf8(exe) << ": " << first.out;
        EXPECT_EQ(reported(first.out, "files"), "2") << utf8(exe) << ": " << first.out;
        EXPECT_EQ(read_file(app + L".old"), read_file(e2e(exe))) << utf8(exe);
        EXPECT_EQ(read_file(app), read_file(new_version)) << utf8(exe);
        const std::string second = wait_for_report(second_out, "files_later");
        EXPECT_NE(reported(second, "dll_path"), reported(first.out, "dll_path")) << "the new version joined the old run";
        EXPECT_EQ(reported(second, "files_later"), "4") << "not the new version's files: " << second;
        process_result updated = run_process(app, quoted(app) + L" --exit 6");
        EXPECT_EQ(updated.exit_code, 6u) << utf8(exe) << ": " << updated.out << updated.err;
        EXPECT_EQ(reported(updated.out, "files"), "4") << "not the new version: " << updated.out;
    }
}

namespace {

// EXE's bytes with the payload in its image replaced by PAYLOAD, padded with
// zeros to the same length: every byte outside the payload stays, the image
// digest among them.
std::string with_payload_in_image(const std::string& exe, const std::string& payload) {
    const size_t descriptor = exe.find(std::string("onefile:payload\0", 16));
    const size_t start = exe.find(std::string("VQJ\x28\xb5\x2f\xfd", 7));
    if (descriptor == std::string::npos || start == std::string::npos) {
        ADD_FAILURE() << "no payload in the image";
        return exe;
    }
    unsigned long long length = 0;
    for (int i = 7; i >= 0; i--) length = length << 8 | static_cast<unsigned char>(exe[descriptor + 32 + i]);
    if (payload.size() > length) ADD_FAILURE() << "the planted payload is longer than the real one";
    std::string copy = exe;
    copy.replace(start, payload.size(), payload);
    std::fill(copy.begin() + start + payload.size(), copy.begin() + start + length, '\0');
    return copy;
}

}  // namespace

// The application starts its executable again, as a relaunch that joins the
// run, after the file at its path was replaced by one that differs from it
// only in its payload, whose first entry names another of the application's
// own files. The relaunch loads the first entry its proven parent names,
// from the parent's directory, never one that its own unproved payload names.
TEST_F(StartTrust, ARelaunchLoadsTheFirstEntryItsParentProved) {
    const std::wstring folder = make_scratch_directory(L"relaunch");
    const std::wstring app = folder + L"\\app.exe";
    const std::wstring crafted = folder + L"\\crafted.exe";
    const std::wstring second_out = folder + L"\\second.txt";
    const std::string real = read_file(e2e(L"plain_load_app.exe"));
    write_file(app, real);
    write_file(crafted, with_payload_in_image(real, make_payload_of({{L"packed_plugin.dll", "not the application"}})));
    const std::wstring restart = quoted(app) + L" --out " + quoted(second_out) + L" --sleep 200";
    process_result first = run_process(app, quoted(app) + L" --self-update " + quoted(crafted) +
                                                L" --start-inheriting " + quoted(restart) + L" --sleep 3000 --exit 4");
    EXPECT_EQ(first.exit_code, 4u) << first.out << first.err;
    EXPECT_EQ(reported(first.out, "self_update"), "done") << first.out;
    const std::string second = wait_for_report(second_out, "dll_path");
    EXPECT_EQ(reported(second, "dll_path"), reported(first.out, "dll_path")) << "second: " << second;
}

// An instance that the attacker started itself and keeps suspended, named
// as the parent through the environment (which an elevated start takes from
// the user's), with a directory of the attacker's own holding a DLL under
// the application's name. The start runs as a parent of its own, and the
// attacker's DLL is never loaded: whatever a handle variable names, only a
// handle inherited from the parent can prove it, and a process started
// through the elevation prompt inherits none.
TEST_F(StartTrust, VariablesAloneNeverMakeAChild) {
    const std::wstring exe = e2e(L"watch_app.exe");
    const std::wstring planted_dll = own_directory() + L"\\fixtures\\test_app\\test_app.dll";
    const std::wstring scratch = make_scratch_directory(L"forged");
    running_launcher attacker = start_launcher(exe, L"", scratch + L"\\attacker.txt", true);
    running_launcher other = start_launcher(exe, L"", scratch + L"\\other.txt", true);
    const std::wstring attacker_id = std::to_wstring(attacker.info.dwProcessId);
    const std::wstring planted = temp.own + L"\\onefile_" + attacker_id + L"_123456_AbCdEfGhIjK";
    ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(planted_dll.c_str(), (planted + L"\\watch_app.dll").c_str(), FALSE));

    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    HANDLE other_instance = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), other.info.hProcess, GetCurrentProcess(), &other_instance,
                                PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, TRUE, 0));
    auto value_of = [](HANDLE handle) { return std::to_wstring(reinterpret_cast<uintptr_t>(handle)); };
    struct row {
        const char* what;
        std::wstring handle;  // empty: the variable is not set
    };
    const row rows[] = {
        {"no handle named", L""},
        {"the attacker's own handle to its instance, which no start inherits", value_of(attacker.info.hProcess)},
        {"an inherited handle of another kind", value_of(event)},
        {"an inherited handle to another instance of the executable", value_of(other_instance)},
    };
    for (const row& r : rows) {
        environment_changes forged = {{L"ZORBEL_ONEFILE_PARENT", attacker_id},
                                      {L"ZORBEL_ONEFILE_TIME_US", L"123456"},
                                      {L"ZORBEL_ONEFILE_RANDOM", L"AbCdEfGhIjK"},
                                      {L"ZORBEL_ONEFILE_PARENT_HANDLE", r.handle}};
        process_result result = run_process(exe, quoted(exe) + L" --exit 4", forged);
        EXPECT_EQ(result.exit_code, 4u) << r.what << ": " << result.out << result.err;
        EXPECT_EQ(result.out.find("argc=["), std::string::npos) << "the planted DLL ran: " << r.what;
        const std::string dll_path = reported(result.out, "dll_path");
        EXPECT_EQ(dll_path.find(utf8(planted)), std::string::npos) << r.what << ": " << dll_path;
        EXPECT_NE(dll_path, "<no dll_path>") << r.what << ": " << result.out;
    }
    EXPECT_EQ(read_file(planted + L"\\watch_app.dll"), read_file(planted_dll));
    remove_tree(planted);

    // In the cached mode the parent names the directory itself, and hands
    // its child the part of the check it leaves it: a forged name, or a
    // forged part naming inherited handles, is as worthless.
    const std::wstring cached = e2e(L"cached_v1.exe");
    running_launcher cached_attacker = start_launcher(cached, L"", scratch + L"\\cached_attacker.txt", true);
    const std::wstring planted_cache = make_scratch_directory(L"planted cache");
    ASSERT_TRUE(CopyFileW(planted_dll.c_str(), (planted_cache + L"\\watch_app.dll").c_str(), FALSE));
    process_result result = run_process(
        cached, quoted(cached) + L" --exit 4",
        {{L"ZORBEL_ONEFILE_PARENT", std::to_wstring(cached_attacker.info.dwProcessId)},
         {L"ZORBEL_ONEFILE_TARGET", planted_cache},
         {L"ZORBEL_ONEFILE_CHECK", value_of(event) + L" 0 0 " + value_of(event) + L" " + value_of(event)}});
    EXPECT_EQ(result.exit_code, 4u) << result.out << result.err;
    EXPECT_EQ(result.out.find("argc=["), std::string::npos) << "the planted DLL ran";
    EXPECT_EQ(reported(result.out, "check_variable"), "(unset)") << result.out;
    EXPECT_EQ(reported(result.out, "dll_path"), utf8(temp.own + L"\\cached\\app\\watch_app.dll")) << result.out;

    for (running_launcher* instance : {&attacker, &other, &cached_attacker}) {
        TerminateProcess(instance->info.hProcess, 0);
        CloseHandle(instance->info.hThread);
        finish_launcher(*instance);
    }
    CloseHandle(event);
    CloseHandle(other_instance);
    remove_tree(temp.own + L"\\cached");
}
