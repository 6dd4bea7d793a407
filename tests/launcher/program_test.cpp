// Packed programs run for real: the parent extracts and starts the program
// itself, with the user's command line, directory, standard handles and
// environment, and waits, passing its status on. By default the program
// runs from one folder at every start; a per-run template's directory goes
// at the end of its run.
#include "tests/support/launcher_runs.h"
#include "tests/support/private_temp_fixture.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <map>
#include <set>
#include <vector>

namespace {

// The test program's report: "label=[value]" lines, values in order.
std::vector<std::string> values(const std::string& out, const std::string& label) {
    std::vector<std::string> found;
    const std::string start = label + "=[";
    for (size_t at = 0; (at = out.find(start, at)) != std::string::npos;) {
        if (at == 0 || out[at - 1] == '\n') {
            const size_t end = out.find("]\n", at);
            found.push_back(out.substr(at + start.size(), end - at - start.size()));
        }
        at += start.size();
    }
    return found;
}

std::string one(const std::string& out, const std::string& label) {
    const std::vector<std::string> found = values(out, label);
    return found.size() == 1 ? found[0] : "<" + std::to_string(found.size()) + " values>";
}

std::wstring e2e(const wchar_t* exe) { return own_directory() + L"\\e2e\\" + exe; }

std::wstring line_of(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = program;
    for (const std::wstring& argument : arguments) line += L" " + quoted(argument);
    return line;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('\\')); }

// Where a program packed without --target-dir runs from: the one folder of
// its product below the user's local application data.
std::wstring default_folder(const wchar_t* product) {
    wchar_t local[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local) != S_OK) return L"(none)";
    return std::wstring(local) + L"\\onefile\\" + product;
}

// Every test must leave its temporary folder as it found it.
class Program : public private_temp_fixture {};

}  // namespace

// The command line is the one typed, character for character: the
// program's own runtime splits it (argv[0] as typed, empty and quoted
// arguments kept), and it runs from the user's directory, with the user's
// environment and the launcher's variables.
TEST_F(Program, GetsTheCommandLineDirectoryAndEnvironmentAsTyped) {
    const std::wstring folder = make_scratch_directory(L"current");
    const std::pair<const wchar_t*, const wchar_t*> products[] = {{L"program_console.exe", L"program_console"},
                                                                  {L"program_windowed.exe", L"program_windowed"},
                                                                  {L"program_appended.exe", L"program_appended"},
                                                                  {L"program_per_run.exe", nullptr}};
    for (const auto& [exe, product] : products) {
        const std::vector<std::wstring> arguments = {L"plain", L"with blank", L"", L"quote\"inside", L"trailing\\",
                                                     L"two\\\\\"quote", L"\x65E5\x672C \x00E9", L"--exit", L"7"};
        const std::wstring line = line_of(quoted(e2e(exe)) + L"  ", arguments);
        const process_result result =
            run_process(e2e(exe), line, {{L"ONEFILE_TEST_MARK", L"m\x00E4rk"}}, folder);
        const std::string where = utf8(exe);
        ASSERT_EQ(result.exit_code, 7u) << where << result.out << result.err;
        EXPECT_EQ(result.err, "") << where;
        EXPECT_EQ(one(result.out, "command_line"), utf8(line)) << where;
        const std::vector<std::string> received = values(result.out, "arg");
        ASSERT_EQ(received.size(), arguments.size() + 1) << where << result.out;
        EXPECT_EQ(received[0], utf8(e2e(exe))) << where;
        for (size_t i = 0; i < arguments.size(); i++) EXPECT_EQ(received[i + 1], utf8(arguments[i])) << where << i;
        EXPECT_EQ(one(result.out, "directory"), utf8(folder)) << where;
        EXPECT_EQ(one(result.out, "ONEFILE_TEST_MARK"), utf8(L"m\x00E4rk")) << where;
        EXPECT_EQ(one(result.out, "ZORBEL_ONEFILE_PARENT"), std::to_string(result.process_id)) << where;
        EXPECT_EQ(one(result.out, "ZORBEL_ORIGINAL_ARGV0"), utf8(e2e(exe))) << where;
        wchar_t short_form[4096];
        ASSERT_NE(GetShortPathNameW(own_directory().c_str(), short_form, 4096), 0u);
        EXPECT_EQ(one(result.out, "ZORBEL_ONEFILE_DIRECTORY"), utf8(short_form) + "\\e2e") << where;
        // Started under the name it was packed with, from its product's one
        // folder, or from the directory the parent made for this run.
        const std::string module = one(result.out, "module");
        EXPECT_EQ(module.substr(module.rfind('\\')), "\\test_program.exe") << where;
        if (product != nullptr) {
            EXPECT_EQ(folder_of(module), utf8(default_folder(product))) << where;
        } else {
            EXPECT_EQ(module.find(utf8(temp_folder()) + "\\onefile_" + std::to_string(result.process_id) + "_"), 0u)
                << where << module;
        }
    }
    // A relative name stays as typed, and wildcards are the program's
    // runtime's to expand: the program splits and expands them exactly as
    // it does when started directly.
    write_file(folder + L"\\a.txt", "a");
    write_file(folder + L"\\b.txt", "b");
    CopyFileW(e2e(L"program_console.exe").c_str(), (folder + L"\\tool.exe").c_str(), FALSE);
    const std::wstring typed = L"tool *.txt \"*.txt\" none*.zzz";
    const process_result wild = run_process(folder + L"\\tool.exe", typed, {}, folder);
    ASSERT_EQ(wild.exit_code, 0u) << wild.out << wild.err;
    EXPECT_EQ(one(wild.out, "command_line"), utf8(typed));
    const process_result direct =
        run_process(own_directory() + L"\\fixtures\\test_program_console\\test_program.exe", typed, {}, folder);
    EXPECT_EQ(values(wild.out, "arg"), values(direct.out, "arg"));
    EXPECT_EQ(values(wild.out, "arg").at(1), "a.txt") << "an unquoted pattern is expanded";
    EXPECT_EQ(one(wild.out, "ZORBEL_ORIGINAL_ARGV0"), "tool");
    remove_tree(folder);
}

namespace {

// EXE started as a shortcut (or a starter naming an AppUserModelID) starts
// it: the title and its kind in the startup information. Its report.
std::string started_with_title(const std::wstring& exe, DWORD kind, const wchar_t* title) {
    const std::wstring out_path = make_scratch_directory(L"titled") + L"\\out.txt";
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | kind;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.lpTitle = const_cast<wchar_t*>(title);
    std::wstring line = quoted(exe);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        ADD_FAILURE() << "couldn't start " << utf8(exe) << ": " << GetLastError();
    } else {
        WaitForSingleObject(info.hProcess, 30000);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    CloseHandle(out);
    return read_file(out_path);
}

}  // namespace

// The shortcut the user clicked reaches the program, so that the taskbar
// groups its windows, pins and jump lists under that shortcut; so does an
// AppUserModelID that a starter names. A plain start names neither.
TEST_F(Program, GetsTheShortcutItWasStartedBy) {
    struct row {
        DWORD kind;
        const wchar_t* title;
        const char* kind_text;
        const char* seen;
    };
    const row rows[] = {
        {STARTF_TITLEISLINKNAME, L"C:\\Users\\u\\Desktop\\My App.lnk", "0x800", "C:\\Users\\u\\Desktop\\My App.lnk"},
        {STARTF_TITLEISAPPID, L"Contoso.MyApp", "0x1000", "Contoso.MyApp"},
        {0, nullptr, "0", "(none)"},
    };
    for (const wchar_t* exe : {L"program_console.exe", L"program_windowed.exe"}) {
        for (const row& r : rows) {
            const std::string out = started_with_title(e2e(exe), r.kind, r.title);
            EXPECT_EQ(one(out, "title_kinds"), r.kind_text) << utf8(exe) << ": " << out;
            EXPECT_EQ(one(out, "title"), r.seen) << utf8(exe) << ": " << out;
        }
    }
    // Packed with --app-id: a plain start gets that AppUserModelID, and a
    // shortcut, or a starter's own, still wins.
    const row with_app_id[] = {
        {0, nullptr, "0x1000", "Zorbel.Test.Program"},
        {STARTF_TITLEISLINKNAME, L"C:\\Users\\u\\Desktop\\My App.lnk", "0x800", "C:\\Users\\u\\Desktop\\My App.lnk"},
        {STARTF_TITLEISAPPID, L"Contoso.MyApp", "0x1000", "Contoso.MyApp"},
    };
    for (const row& r : with_app_id) {
        const std::string out = started_with_title(e2e(L"program_app_id.exe"), r.kind, r.title);
        EXPECT_EQ(one(out, "title_kinds"), r.kind_text) << out;
        EXPECT_EQ(one(out, "title"), r.seen) << out;
    }
}

// Exit statuses are 32-bit values, and come back whole.
TEST_F(Program, EveryExitStatusComesBackWhole) {
    for (const unsigned long code : {0ul, 1ul, 255ul, 256ul, 0x7FFFFFFFul, 0x80000000ul, 0xC0000005ul, 0xFFFFFFFFul}) {
        for (const wchar_t* exe : {L"program_console.exe", L"program_windowed.exe"}) {
            const process_result result = run_process(e2e(exe), line_of(quoted(e2e(exe)), {L"--exit", std::to_wstring(code)}));
            EXPECT_EQ(result.exit_code, code) << utf8(exe) << result.err;
        }
    }
}

// Standard input is the user's, read to its end; the program finds its data
// file and loads its DLL from its own folder, as it would unpacked.
TEST_F(Program, ReadsStandardInputAndFindsItsFilesBesideIt) {
    const std::string input = "first line\r\nsecond line, \xC3\xA9\r\n";
    for (const wchar_t* exe : {L"program_console.exe", L"program_windowed.exe"}) {
        const process_result result =
            run_process_with_input(e2e(exe), line_of(quoted(e2e(exe)), {L"--stdin", L"--data", L"--plugin"}), input);
        ASSERT_EQ(result.exit_code, 0u) << utf8(exe) << result.out << result.err;
        EXPECT_EQ(one(result.out, "stdin"), input) << utf8(exe);
        EXPECT_EQ(one(result.out, "data"), "data beside the program") << utf8(exe);
        EXPECT_EQ(one(result.out, "plugin"), "hello from the plugin beside the program") << utf8(exe);
    }
}

// Ending the launcher (the task manager's way) ends the program with it; the
// directory stays for a later launch's sweep.
TEST_F(Program, KilledLauncherTakesTheProgramAlong) {
    const std::wstring scratch = make_scratch_directory(L"killed");
    const std::wstring out = scratch + L"\\out.txt";
    running_launcher launcher =
        start_launcher(e2e(L"program_per_run.exe"), L"--wait-for " + quoted(scratch + L"\\never"), out);
    const std::string report = wait_for_report(out, "done");
    const unsigned long pid = std::stoul(one(report, "pid"));
    HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(program, nullptr) << report;
    TerminateProcess(launcher.info.hProcess, 1);
    EXPECT_EQ(WaitForSingleObject(program, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the program outlived its launcher";
    CloseHandle(program);
    finish_launcher(launcher);
    for (const std::wstring& directory : onefile_directories()) remove_tree(directory);
    remove_tree(scratch);
}

// The program starts the executable the user started again, and that
// program starts it once more: each run joins the parent's, starts the
// program from the same directory, and the parent waits for them before it
// removes anything.
TEST_F(Program, RelaunchedExecutableRunsTheProgramFromTheSameDirectory) {
    for (const wchar_t* name : {L"program_per_run.exe", L"program_console.exe"}) {
        const std::wstring exe = e2e(name);
        const process_result result =
            run_process(exe, line_of(quoted(exe), {L"--spawn-self", L"--spawn-self \"--exit 9\""}));
        ASSERT_EQ(result.exit_code, 9u) << result.out << result.err;
        const std::vector<std::string> modules = values(result.out, "module");
        ASSERT_EQ(modules.size(), 3u) << result.out;
        EXPECT_EQ(modules[1], modules[0]) << result.out;
        EXPECT_EQ(modules[2], modules[0]) << "the relaunch's relaunch did not join the run: " << result.out;
        const std::vector<std::string> parents = values(result.out, "ZORBEL_ONEFILE_PARENT");
        ASSERT_EQ(parents.size(), 3u);
        for (const std::string& parent : parents) EXPECT_EQ(parent, std::to_string(result.process_id)) << result.out;
    }
}

// Windows keys firewall rules, taskbar pins and per-application settings
// on the program's path: without --target-dir every start, and the start of
// a new build of the same product, runs it from one path, which is what
// its own GetModuleFileNameW says. What it wrote beside itself stays
// through the repair that a packed file it changed brings about, and
// through the update. A per-run template gives a new folder at each start.
TEST_F(Program, RunsFromOnePathAndKeepsWhatItWroteThroughARepairAndAnUpdate) {
    const std::wstring folder_path = default_folder(L"program_update");
    const std::string folder = utf8(folder_path);
    remove_tree(folder_path);
    const auto start = [](const wchar_t* name, std::vector<std::wstring> arguments) {
        const std::wstring exe = e2e(name);
        const process_result result = run_process(exe, line_of(quoted(exe), arguments));
        EXPECT_EQ(result.exit_code, 0u) << utf8(name) << result.out << result.err;
        EXPECT_EQ(values(result.out, "write_failed").size(), 0u) << result.out;
        return result.out;
    };
    const std::string first =
        start(L"program_update_v1.exe", {L"--write-beside", L"settings.ini", L"volume=3", L"--append-to", L"data.txt"});
    EXPECT_EQ(one(first, "module"), folder + "\\test_program.exe");
    const std::string repaired = start(L"program_update_v1.exe", {L"--data", L"--read-beside", L"settings.ini"});
    EXPECT_EQ(one(repaired, "module"), folder + "\\test_program.exe");
    EXPECT_EQ(one(repaired, "data"), "data beside the program") << "the changed packed file was not repaired";
    EXPECT_EQ(one(repaired, "beside"), "volume=3") << "the repair lost the program's own file";
    const std::string updated = start(L"program_update_v2.exe", {L"--data", L"--read-beside", L"settings.ini"});
    EXPECT_EQ(one(updated, "module"), folder + "\\test_program.exe");
    EXPECT_EQ(one(updated, "data"), "data of the second build");
    EXPECT_EQ(one(updated, "beside"), "volume=3") << "the update lost the program's own file";
    remove_tree(folder_path);

    std::set<std::string> per_run;
    for (int run = 0; run < 2; run++) per_run.insert(folder_of(one(start(L"program_per_run.exe", {}), "module")));
    EXPECT_EQ(per_run.size(), 2u) << "a per-run template gave one folder twice";
}

// The cached mode: the directory is extracted once and kept; later runs
// start the program from it.
TEST_F(Program, CachedModeStartsTheProgramFromTheKeptDirectory) {
    const std::wstring exe = e2e(L"program_cached.exe");
    const std::string kept = utf8(temp_folder()) + "\\cached_program\\program\\test_program.exe";
    for (int run = 0; run < 2; run++) {
        const process_result result = run_process(exe, line_of(quoted(exe), {L"--data", L"--exit", L"3"}));
        ASSERT_EQ(result.exit_code, 3u) << run << result.out << result.err;
        EXPECT_EQ(one(result.out, "module"), kept) << run;
        EXPECT_EQ(one(result.out, "data"), "data beside the program") << run;
    }
    remove_tree(temp_folder() + L"\\cached_program");
}

// A program that ships inside its tree starts from its own folder there, as
// it does unpacked: bin\test_program.exe finds ..\lib\data.txt.
TEST_F(Program, StartsFromItsPlaceInItsTree) {
    const std::wstring exe = e2e(L"program_in_tree.exe");
    const process_result result = run_process(exe, line_of(quoted(exe), {L"--read-beside", L"..\\lib\\data.txt"}));
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(one(result.out, "module"), utf8(default_folder(L"program_in_tree")) + "\\bin\\test_program.exe");
    EXPECT_EQ(one(result.out, "beside"), "data in lib, beside bin");
}

// Lua's interpreter, as Debian's source builds it for Windows, packed with
// its library DLL, a module and the module's data file.
TEST_F(Program, LuaInterpreterRunsWithItsModuleAndData) {
    const std::wstring lua = e2e(L"lua.exe");
    const process_result version = run_process(lua, quoted(lua) + L" -e \"io.write(_VERSION)\"");
    EXPECT_EQ(version.exit_code, 0u) << version.err;
    EXPECT_EQ(version.out, "Lua 5.4");

    const process_result module =
        run_process(lua, quoted(lua) + L" -e \"io.write(require('greet').message()) os.exit(5)\"");
    EXPECT_EQ(module.exit_code, 5u) << module.err;
    EXPECT_EQ(module.out, "Greetings from a data file beside the module.");

    // A script on standard input, with arguments, one of them empty and one
    // not ASCII: what the interpreter makes of them (its narrow argv) is what
    // it makes of them unpacked.
    const std::string script = "io.write(#arg, '|', arg[1], '|', arg[2], '|', arg[3]) os.exit(tonumber(arg[3]))";
    const std::wstring arguments = L" - \"\" \x00E9t\x00E9 4242";
    const process_result piped = run_process_with_input(lua, quoted(lua) + arguments, script);
    EXPECT_EQ(piped.exit_code, 4242u) << piped.err;
    EXPECT_EQ(piped.out.find('?'), std::string::npos) << "the argument lost its letters: " << piped.out;
    const std::wstring unpacked = own_directory() + L"\\fixtures\\lua\\lua.exe";
    const process_result direct = run_process_with_input(unpacked, quoted(unpacked) + arguments, script);
    EXPECT_EQ(piped.out, direct.out);
    EXPECT_EQ(direct.exit_code, 4242u) << direct.err;

    const process_result failed = run_process(lua, quoted(lua) + L" -e \"error('stop')\"");
    EXPECT_EQ(failed.exit_code, 1u);
    EXPECT_NE(failed.err.find("stop"), std::string::npos) << failed.err;
}
