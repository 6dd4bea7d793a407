// Which processes count as the parent: only a live one running the very same
// executable file. The probe plays the launcher; a sleeping probe plays the
// parent.
#include "paths/exe_path.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

std::wstring probe_path() {
    return own_directory() + L"\\launcher_probe.exe";
}

// Long enough to outlive every row even in the VM's emulation, where a probe
// start takes seconds: a parent that has ended is no parent, so one that
// slept too short would turn a "child" row into "parent". Stopped by the test.
started_process start_sleeping_probe(const std::wstring& program) {
    return start_process(program, quoted(program) + L" sleep 1800000");
}

std::string role_for(const std::wstring& value) {
    return run_probe({L"verify-parent", value}).out;
}

}  // namespace

TEST(ParentIdentity, ValueForms) {
    started_process parent = start_sleeping_probe(probe_path());
    const std::wstring id = std::to_wstring(parent.id);
    struct row {
        std::wstring value;
        const char* role;
    };
    const row rows[] = {
        {id, "child\n"},
        {L"+" + id, "child\n"},
        {L" " + id, "child\n"},
        {id + L" ", "parent\n"},
        {id + L"a", "parent\n"},
        {L"0x1F", "parent\n"},
        {L"12a", "parent\n"},
        {L"99999999999", "parent\n"},
        {L"0", "parent\n"},
        {L"-" + id, "parent\n"},
    };
    for (const row& r : rows) EXPECT_EQ(role_for(r.value), r.role) << "value [" << utf8(r.value) << "]";
    stop_process(parent);
}

TEST(ParentIdentity, AnotherExecutableIsNeverTheParent) {
    // This test program is alive but is not the probe's executable.
    EXPECT_EQ(role_for(std::to_wstring(GetCurrentProcessId())), "parent\n");
}

TEST(ParentIdentity, DeadParentIsNotTheParent) {
    started_process parent = start_sleeping_probe(probe_path());
    const std::wstring id = std::to_wstring(parent.id);
    stop_process(parent);
    EXPECT_EQ(role_for(id), "parent\n");
}

TEST(ParentIdentity, CopyOfTheSameFileElsewhereIsNotTheParent) {
    const std::wstring copies = make_scratch_directory(L"copy");
    const std::wstring copy = copies + L"\\launcher_probe.exe";
    ASSERT_TRUE(CopyFileW(probe_path().c_str(), copy.c_str(), FALSE));
    started_process other = start_sleeping_probe(copy);
    EXPECT_EQ(role_for(std::to_wstring(other.id)), "parent\n");
    stop_process(other);
    remove_tree(copies);
}

// Started through a roundabout, upper-cased spelling of a path with a long
// directory name: both forms spell the directory with short names; only the
// resolved one asks the file system for the file's own name.
TEST(ParentIdentity, ResolvedAndPlainFormsOfOwnPath) {
    const std::wstring folder = make_scratch_directory(L"long directory name");
    ASSERT_TRUE(CopyFileW(probe_path().c_str(), (folder + L"\\launcher_probe.exe").c_str(), FALSE));
    const std::wstring spelled =
        folder + L"\\..\\" + folder.substr(folder.rfind(L'\\') + 1) + L"\\LAUNCHER_PROBE.EXE";
    process_result result = run_process(spelled, quoted(spelled) + L" exe-path");
    ASSERT_EQ(result.exit_code, 0u) << result.err;

    wchar_t short_folder[4096];
    ASSERT_NE(GetShortPathNameW(folder.c_str(), short_folder, 4096), 0u);
    ASSERT_NE(std::wstring(short_folder), folder) << "the system gives no short name to compare with";
    EXPECT_EQ(result.out, utf8(short_folder) + "\\launcher_probe.exe\n" + utf8(short_folder) + "\\LAUNCHER_PROBE.EXE\n");
}

// Whether the named process created this one: true only for the real
// creator, whatever else is alive under other ids.
TEST(ParentIdentity, StartedByOnlyTheCreatingProcess) {
    started_process other = start_sleeping_probe(probe_path());
    struct row {
        std::wstring value;
        const char* expected;
    };
    const row rows[] = {
        {std::to_wstring(GetCurrentProcessId()), "started\n"},  // this test program starts the probe
        {std::to_wstring(other.id), "not started\n"},
        {L"0", "not started\n"},
        {L"12a", "not started\n"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(run_probe({L"started-by", r.value}).out, r.expected) << "value [" << utf8(r.value) << "]";
    }
    stop_process(other);
}
