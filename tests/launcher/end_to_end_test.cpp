// Packed launchers run for real: the parent extracts, starts the child,
// the child hands over to the application, the parent cleans up; in the
// cached mode the launcher hands over itself.
#include "tests/support/private_temp_fixture.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <regex>
#include <vector>

namespace {

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = quoted(program);
    for (const std::wstring& argument : arguments) line += L" " + quoted(argument);
    return line;
}

process_result run_launcher(const std::wstring& exe, const std::vector<std::wstring>& arguments,
                            const environment_changes& changes = {}, const std::wstring& directory = L"") {
    return run_process(exe, command_line(exe, arguments), changes, directory);
}

// The test application's report: "label=[value]" lines, values in order.
std::multimap<std::string, std::string> report_of(const std::string& out) {
    std::multimap<std::string, std::string> report;
    size_t start = 0;
    while (start < out.size()) {
        const size_t equals = out.find("=[", start);
        const size_t end = out.find("]\n", equals);
        if (equals == std::string::npos || end == std::string::npos) break;
        report.insert({out.substr(start, equals - start), out.substr(equals + 2, end - equals - 2)});
        start = end + 2;
    }
    return report;
}

std::vector<std::string> values(const std::multimap<std::string, std::string>& report, const std::string& label) {
    std::vector<std::string> found;
    for (auto range = report.equal_range(label); range.first != range.second; ++range.first) {
        found.push_back(range.first->second);
    }
    return found;
}

std::string one(const std::multimap<std::string, std::string>& report, const std::string& label) {
    const std::vector<std::string> found = values(report, label);
    return found.size() == 1 ? found[0] : "<" + std::to_string(found.size()) + " values>";
}

// Each test runs once for each place of the payload: in the image and after
// the image's last section.
struct layout {
    const wchar_t* folder;  // of the packed executables, below the tests' own
    const wchar_t* sample;  // the sample application packed that way
    const char* name;
};

// Listings and failure lines name the layout rather than print its pointers.
void PrintTo(const layout& value, std::ostream* out) {
    *out << value.name;
}

// Every test must leave its own temporary folder as it found it.
class EndToEnd : public with_private_temp<::testing::TestWithParam<layout>> {
protected:
    std::wstring e2e_folder() const { return own_directory() + L"\\" + GetParam().folder; }
    std::wstring e2e(const wchar_t* exe) const { return e2e_folder() + L"\\" + exe; }
};

}  // namespace

TEST_P(EndToEnd, ArgumentsArriveByteForByteAndTheExitCodeComesBack) {
    const std::wstring exe = e2e(L"test_app.exe");
    const std::vector<std::wstring> arguments = {
        L"plain", L"with blank", L"tab\there", L"quote\"inside", L"trailing\\", L"two\\\\\"quote", L"",
        L"back\\\\slashes", L"blank and backslash\\", L"\x65E5\x672C", L"--exit", L"7",
    };
    process_result result = run_launcher(exe, arguments);
    ASSERT_EQ(result.exit_code, 7u) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    const auto report = report_of(result.out);
    const std::vector<std::string> received = values(report, "arg");
    ASSERT_EQ(received.size(), arguments.size() + 1) << result.out;
    EXPECT_EQ(received[0], utf8(exe)) << "argv[0] is the module path";
    for (size_t i = 0; i < arguments.size(); i++) {
        EXPECT_EQ(received[i + 1], utf8(arguments[i])) << "argument " << i + 1;
    }
    EXPECT_EQ(one(report, "argc"), std::to_string(arguments.size() + 1));

    // onefile_<parent pid>_<6 digits>_<11 base64url characters> under the temporary folder.
    const std::string pid = std::to_string(result.process_id);
    const std::regex target(std::regex_replace(utf8(temp_folder()), std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
                            R"(\\onefile_)" + pid + R"(_(\d{6})_([A-Za-z0-9_-]{11})\\test_app\.dll)");
    std::smatch parts;
    const std::string dll_path = one(report, "dll_path");
    ASSERT_TRUE(std::regex_match(dll_path, parts, target)) << dll_path;
    EXPECT_EQ(one(report, "ZORBEL_ONEFILE_PARENT"), pid);
    EXPECT_EQ(one(report, "ZORBEL_ONEFILE_TIME_US"), parts[1].str());
    EXPECT_EQ(one(report, "ZORBEL_ONEFILE_RANDOM"), parts[2].str());
    EXPECT_EQ(one(report, "ZORBEL_ONEFILE_START"), "(unset)");
    EXPECT_EQ(one(report, "ZORBEL_ORIGINAL_ARGV0"), utf8(exe));
    const std::string directory = one(report, "ZORBEL_ONEFILE_DIRECTORY");
    EXPECT_TRUE(!directory.empty() && directory.back() != '\\') << directory;
    // The helpers of onefile/app.h agree with what the launcher handed over.
    EXPECT_EQ(one(report, "files_folder"), dll_path.substr(0, dll_path.rfind('\\')));
    EXPECT_EQ(one(report, "executable_folder"), directory);
    EXPECT_EQ(one(report, "program_name"), utf8(exe));

    EXPECT_EQ(run_launcher(exe, {L"--exit", L"5"}).exit_code, 5u);
}

// Exit codes are 32-bit values, NTSTATUS codes included; the runner reads
// them with GetExitCodeProcess, so no bits are lost on the way.
TEST_P(EndToEnd, EveryExitCodeComesBackUnchangedThroughParentAndChild) {
    for (const unsigned long code : {0ul, 7ul, 255ul, 0x7FFFFFFFul, 0xC0000005ul}) {
        process_result result = run_launcher(e2e(L"test_app.exe"), {L"--exit", std::to_wstring(code)});
        EXPECT_EQ(result.exit_code, code) << result.err;
    }
}

TEST_P(EndToEnd, SampleApplicationFindsItsDataAndPlugin) {
    const std::wstring exe = own_directory() + L"\\..\\examples\\" + GetParam().sample;
    process_result result = run_launcher(exe, {L"--exit", L"5"});
    EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
    EXPECT_NE(result.out.find("data=[Greetings from a data file packed with the sample application.]\r\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("plugin=[hello from the greeter plugin]\r\n"), std::string::npos) << result.out;
}

TEST_P(EndToEnd, RelativeProgramNameIsKeptForTheApplication) {
    process_result result =
        run_process(e2e(L"test_app.exe"), L"test_app.exe --exit 3", {}, e2e_folder());
    ASSERT_EQ(result.exit_code, 3u) << result.err;
    const auto report = report_of(result.out);
    EXPECT_EQ(one(report, "ZORBEL_ORIGINAL_ARGV0"), "test_app.exe");
    EXPECT_EQ(one(report, "program_name"), "test_app.exe");
    EXPECT_EQ(values(report, "arg").at(0), utf8(e2e(L"test_app.exe")));
}

TEST_P(EndToEnd, ModulePathWithBlanks) {
    const std::wstring folder = make_scratch_directory(L"blank dir");
    const std::wstring exe = folder + L"\\test app.exe";
    ASSERT_TRUE(CopyFileW(e2e(L"test_app.exe").c_str(), exe.c_str(), FALSE));
    process_result result = run_launcher(exe, {L"x"});
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    const auto report = report_of(result.out);
    EXPECT_EQ(values(report, "arg"), (std::vector<std::string>{utf8(exe), "x"}));
    // The executable's directory, spelled with short directory names.
    wchar_t short_folder[4096];
    ASSERT_NE(GetShortPathNameW(folder.c_str(), short_folder, 4096), 0u);
    EXPECT_EQ(one(report, "ZORBEL_ONEFILE_DIRECTORY"), utf8(short_folder));
    remove_tree(folder);
}

TEST_P(EndToEnd, WildcardsAreExpandedForTheApplicationEvenWhenQuoted) {
    const std::wstring folder = make_scratch_directory(L"wild");
    write_file(folder + L"\\a.txt", "a");
    write_file(folder + L"\\b.txt", "b");
    const std::wstring exe = e2e(L"test_app.exe");
    process_result result = run_process(exe, quoted(exe) + L" *.txt \"*.txt\" none*.zzz", {}, folder);
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(values(report_of(result.out), "arg"),
              (std::vector<std::string>{utf8(exe), "a.txt", "b.txt", "a.txt", "b.txt", "none*.zzz"}));
    remove_tree(folder);
}

TEST_P(EndToEnd, InheritedValuesNeverNameTheDirectory) {
    process_result result = run_launcher(e2e(L"test_app.exe"), {},
                                         {{L"ZORBEL_ONEFILE_RANDOM", L"STALERANDOM"},
                                          {L"ZORBEL_ONEFILE_TIME_US", L"999999"},
                                          {L"ZORBEL_ONEFILE_START", L"1"},
                                          {L"ZORBEL_ONEFILE_PARENT", L"12a"}});
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    const auto report = report_of(result.out);
    const std::string dll_path = one(report, "dll_path");
    EXPECT_EQ(dll_path.find("STALERANDOM"), std::string::npos) << dll_path;
    EXPECT_EQ(dll_path.find("999999"), std::string::npos) << dll_path;
    EXPECT_EQ(one(report, "ZORBEL_ONEFILE_START"), "(unset)");
    EXPECT_EQ(one(report, "ZORBEL_ONEFILE_PARENT"), std::to_string(result.process_id));
}

// The application starts its own launcher again; with the parent alive and
// running the same file, that launcher is a child of it and uses its directory.
TEST_P(EndToEnd, LauncherStartedFromTheApplicationJoinsTheRunningParent) {
    process_result result = run_launcher(e2e(L"test_app.exe"), {L"--spawn-self", L"--exit 9"});
    ASSERT_EQ(result.exit_code, 9u) << result.out << result.err;
    const auto report = report_of(result.out);
    const std::vector<std::string> dll_paths = values(report, "dll_path");
    ASSERT_EQ(dll_paths.size(), 2u) << result.out;
    EXPECT_EQ(dll_paths[0], dll_paths[1]);
    const std::vector<std::string> parents = values(report, "ZORBEL_ONEFILE_PARENT");
    ASSERT_EQ(parents.size(), 2u);
    EXPECT_EQ(parents[0], std::to_string(result.process_id));
    EXPECT_EQ(parents[1], parents[0]);
}

// A cached start whose directory is whole, and the first start that made
// it, run the application in the launcher's own process and hand it what a
// child would get: the arguments byte for byte after the module path, the
// variables (no parent: a relaunch is a start of its own, which runs in its
// own process in turn), and every exit code whole.
TEST_P(EndToEnd, CachedStartsRunTheApplicationInTheLaunchersOwnProcess) {
    const std::wstring exe = e2e(L"cached_test_app.exe");
    const std::wstring directory = temp_folder() + L"\\cached_e2e";
    const std::vector<std::wstring> arguments = {
        L"plain", L"with blank", L"quote\"inside", L"trailing\\", L"", L"\x65E5\x672C", L"--exit", L"7",
    };
    for (const char* start : {"first", "second"}) {
        SCOPED_TRACE(start);
        const process_result result = run_launcher(exe, arguments);
        ASSERT_EQ(result.exit_code, 7u) << result.out << result.err;
        const auto report = report_of(result.out);
        EXPECT_EQ(one(report, "pid"), std::to_string(result.process_id)) << "not the launcher's own process";
        const std::vector<std::string> received = values(report, "arg");
        ASSERT_EQ(received.size(), arguments.size() + 1) << result.out;
        EXPECT_EQ(received[0], utf8(exe)) << "argv[0] is the module path";
        for (size_t i = 0; i < arguments.size(); i++) EXPECT_EQ(received[i + 1], utf8(arguments[i])) << i + 1;
        EXPECT_EQ(one(report, "dll_path"), utf8(directory + L"\\test_app.dll"));
        EXPECT_EQ(one(report, "ZORBEL_ONEFILE_TARGET"), utf8(directory));
        EXPECT_EQ(one(report, "ZORBEL_ONEFILE_PARENT"), "(unset)");
        EXPECT_EQ(one(report, "ZORBEL_ORIGINAL_ARGV0"), utf8(exe));
        EXPECT_EQ(one(report, "executable_folder"), one(report, "ZORBEL_ONEFILE_DIRECTORY"));
    }
    for (const unsigned long code : {0ul, 255ul, 0x7FFFFFFFul, 0xC0000005ul, 0xFFFFFFFFul}) {
        EXPECT_EQ(run_launcher(exe, {L"--exit", std::to_wstring(code)}).exit_code, code);
    }
    const process_result relaunch = run_launcher(exe, {L"--spawn-self", L"--exit 9"});
    EXPECT_EQ(relaunch.exit_code, 9u) << relaunch.out << relaunch.err;
    const auto report = report_of(relaunch.out);
    EXPECT_EQ(values(report, "dll_path"), std::vector<std::string>(2, utf8(directory + L"\\test_app.dll")));
    EXPECT_EQ(values(report, "pid").at(0), std::to_string(relaunch.process_id));
    // A child's parent would be named here.
    EXPECT_EQ(values(report, "ZORBEL_ONEFILE_PARENT"), std::vector<std::string>(2, "(unset)"));
    remove_tree(directory);
}

TEST_P(EndToEnd, FailuresAreReportedAndLeaveNothingBehind) {
    const std::wstring with_dependency = make_scratch_directory(L"current");
    ASSERT_TRUE(CopyFileW((own_directory() + L"\\fixtures\\dependency\\dependency.dll").c_str(),
                          (with_dependency + L"\\dependency.dll").c_str(), FALSE));
    struct row {
        const wchar_t* exe;
        std::wstring directory;
        unsigned long exit_code;
        std::string out;
        std::string err_start;
    };
    const row rows[] = {
        {L"not_a_dll.exe", L"", 2, "", "Error, load DLL. ([Error "},
        {L"no_run_code.exe", L"", 2, "Error, DLL entry point not found.\r\n", ""},
        // Only the plain name counts, never a stdcall-decorated one.
        {L"decorated_only.exe", L"", 2, "Error, DLL entry point not found.\r\n", ""},
        // The current directory is never searched for an application's dependencies.
        {L"needs_dependency_alone.exe", with_dependency, 2, "", "Error, load DLL. ([Error 126] "},
        {L"needs_dependency_beside.exe", with_dependency, 42, "", ""},
        {L"empty_archive.exe", L"", 2, "Error, attached data holds no application DLL.\r\n", ""},
        {L"wrong_magic.exe", L"", 2, "Error, couldn't find attached data header.\r\n", ""},
        // Fails at the first name, before any file: no directory is made
        // (the fixture's TearDown checks the temporary folder).
        {L"huge_window.exe", L"", 2, "Error, couldn't decode attached data.\r\n", ""},
    };
    for (const row& r : rows) {
        process_result result = run_launcher(e2e(r.exe), {}, {}, r.directory);
        EXPECT_EQ(result.exit_code, r.exit_code) << utf8(r.exe) << ": " << result.out << result.err;
        EXPECT_EQ(result.out, r.out) << utf8(r.exe);
        EXPECT_EQ(result.err.compare(0, r.err_start.size(), r.err_start), 0) << utf8(r.exe) << ": " << result.err;
        if (!r.err_start.empty()) {
            EXPECT_TRUE(result.err.size() >= 3 && result.err.compare(result.err.size() - 3, 3, ")\r\n") == 0) << result.err;
        } else {
            EXPECT_EQ(result.err, "") << utf8(r.exe);
        }
    }
    remove_tree(with_dependency);
}

// Names that would leave the target directory, or that Windows would store
// under another name, are refused before anything is written under them:
// one line on standard error, status 2, and nothing outside the directory.
TEST_P(EndToEnd, UnsafeEntryNamesAreRefusedBeforeAnythingIsWrittenUnderThem) {
    struct row {
        const wchar_t* exe;
        const char* name;
    };
    const row rows[] = {
        {L"unsafe_dotdot.exe", "..\\escaped.txt"},
        {L"unsafe_nested_dotdot.exe", "sub\\..\\..\\escaped.txt"},
        {L"unsafe_slash.exe", "sub/../../escaped.txt"},
        {L"unsafe_drive.exe", "C:escaped.txt"},
        {L"unsafe_device.exe", "sub\\nul.txt"},
        {L"unsafe_port_zero.exe", "sub\\lpt0.txt"},
        {L"unsafe_first.exe", "..\\app.dll"},
    };
    for (const row& r : rows) {
        process_result result = run_launcher(e2e(r.exe), {});
        EXPECT_EQ(result.exit_code, 2u) << utf8(r.exe) << ": " << result.out << result.err;
        EXPECT_EQ(result.out, "") << utf8(r.exe);
        EXPECT_EQ(result.err, std::string("Error, attached data holds an unsafe file name '") + r.name + "'.\r\n")
            << utf8(r.exe);
        EXPECT_FALSE(path_exists(temp.own + L"\\escaped.txt")) << utf8(r.exe);
        EXPECT_FALSE(path_exists(temp.own + L"\\app.dll")) << utf8(r.exe);
        for (const std::wstring& directory : onefile_directories()) {
            // What was written before the refusal stays for the sweep, as
            // after any failure; the refused name itself never got a file.
            EXPECT_FALSE(path_exists(directory + L"\\sub")) << utf8(r.exe);
            remove_tree(directory);
        }
    }
}

// A process that a launcher parent started itself and handed its handle,
// but that cannot confirm that parent (here a test program in the parent's
// place, as when the parent's image cannot be read), must not become a
// parent in turn: that would start another child failing the same way,
// without end. The same variable without the handle is what the user's
// environment can forge for every start from Explorer: such a start runs.
TEST_P(EndToEnd, ProcessStartedByTheNamedParentThatFailsTheCheckStartsNoChild) {
    HANDLE own = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &own,
                                PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, TRUE /* bInheritHandle */, 0));
    const std::wstring own_id = std::to_wstring(GetCurrentProcessId());
    process_result failed = run_launcher(e2e(L"test_app.exe"), {L"--exit", L"7"},
                                         {{L"ZORBEL_ONEFILE_PARENT", own_id},
                                          {L"ZORBEL_ONEFILE_PARENT_HANDLE", std::to_wstring(reinterpret_cast<uintptr_t>(own))}});
    EXPECT_EQ(failed.exit_code, 2u) << failed.out << failed.err;
    EXPECT_EQ(failed.out,
              "Error, couldn't confirm that the process which started this one runs the same launcher.\r\n");
    EXPECT_EQ(failed.err, "");
    CloseHandle(own);

    for (const wchar_t* forged_handle : {L"", L"4660"}) {
        process_result forged = run_launcher(e2e(L"test_app.exe"), {L"--exit", L"7"},
                                             {{L"ZORBEL_ONEFILE_PARENT", own_id},
                                              {L"ZORBEL_ONEFILE_PARENT_HANDLE", forged_handle}});
        EXPECT_EQ(forged.exit_code, 7u) << utf8(forged_handle) << ": " << forged.out << forged.err;
        EXPECT_NE(forged.out.find("argc=["), std::string::npos) << utf8(forged_handle) << ": " << forged.out;
    }
}

// Executables packed with --failure-dialog around the launcher image whose
// message box only records its title and text (tests/CMakeLists.txt): the
// parent's failure and the child's, each shown in a box exactly when the
// executable's standard error goes nowhere, with the product as the title.
TEST_P(EndToEnd, FailureDialogIsAskedForOnlyWhenStandardErrorGoesNowhere) {
    const std::wstring log = make_scratch_directory(L"box") + L"\\box.log";
    struct row {
        const wchar_t* exe;
        error_stream stream;
        std::string out;
        std::string box;
    };
    const std::string no_entry = "Error, DLL entry point not found.";
    const std::string no_header = "Error, couldn't find attached data header.";
    const row rows[] = {
        {L"dialog_no_run_code.exe", error_stream::none, no_entry + "\r\n", "Box Test|" + no_entry + "\n"},
        {L"dialog_wrong_magic.exe", error_stream::none, no_header + "\r\n", "Box Test|" + no_header + "\n"},
        {L"dialog_no_run_code.exe", error_stream::captured, no_entry + "\r\n", ""},
        {L"dialog_no_run_code.exe", error_stream::nul_device, no_entry + "\r\n", ""},
        {L"no_dialog_no_run_code.exe", error_stream::none, no_entry + "\r\n", ""},
    };
    for (const row& r : rows) {
        DeleteFileW(log.c_str());
        const std::wstring exe = e2e(r.exe);
        process_result result = run_process_with_error(exe, command_line(exe, {}), r.stream, {{L"ONEFILE_TEST_BOX_LOG", log}});
        const std::string where = utf8(r.exe) + " with standard error " + std::to_string(static_cast<int>(r.stream));
        EXPECT_EQ(result.exit_code, 2u) << where;
        EXPECT_EQ(result.out, r.out) << where;
        if (r.stream == error_stream::captured) EXPECT_EQ(result.err, "") << where;
        EXPECT_EQ(path_exists(log) ? read_file(log) : "", r.box) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Payload, EndToEnd,
                         ::testing::Values(layout{L"e2e", L"sample_app.exe", "InImage"},
                                           layout{L"e2e\\appended", L"sample_app_appended.exe", "AfterImage"}),
                         [](const ::testing::TestParamInfo<layout>& info) { return std::string(info.param.name); });
