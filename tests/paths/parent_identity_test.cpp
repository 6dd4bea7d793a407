// Which processes count as the parent: only a live one running the very same
// executable file, which handed the launcher an inheritable handle to itself.
// The probe plays the launcher; a sleeping probe plays the parent, and this
// test program hands the probe the handle, as a parent does.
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

// An inheritable handle to PROCESS with RIGHTS, which every probe started
// from here inherits under the same value; closed by the caller.
HANDLE inheritable_handle(void* process, DWORD rights = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE) {
    HANDLE handle = nullptr;
    DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(process), GetCurrentProcess(), &handle, rights,
                    TRUE /* bInheritHandle */, 0);
    return handle;
}

std::wstring value_of(HANDLE handle) {
    return std::to_wstring(reinterpret_cast<uintptr_t>(handle));
}

std::string role_for(const std::wstring& value, const std::wstring& handle = L"") {
    return run_probe({L"verify-parent", value}, {{L"ZORBEL_ONEFILE_PARENT_HANDLE", handle}}).out;
}

}  // namespace

TEST(ParentIdentity, ValueForms) {
    started_process parent = start_sleeping_probe(probe_path());
    const std::wstring id = std::to_wstring(parent.id);
    HANDLE handed = inheritable_handle(parent.handle);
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
    for (const row& r : rows) {
        EXPECT_EQ(role_for(r.value, value_of(handed)), r.role) << "value [" << utf8(r.value) << "]";
    }
    CloseHandle(handed);
    stop_process(parent);
}

// The variables name the parent; only the handle it let this process
// inherit proves it. Whatever else the handle variable names (nothing, a
// handle not inherited, another kind of object, another process, or the
// parent without the right to ask it anything), the run is a parent.
TEST(ParentIdentity, OnlyAnInheritedHandleToTheNamedParentProvesIt) {
    started_process parent = start_sleeping_probe(probe_path());
    started_process other = start_sleeping_probe(probe_path());
    const std::wstring id = std::to_wstring(parent.id);
    HANDLE handed = inheritable_handle(parent.handle);
    HANDLE not_inherited = nullptr;
    DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(parent.handle), GetCurrentProcess(), &not_inherited,
                    PROCESS_QUERY_LIMITED_INFORMATION, FALSE /* bInheritHandle */, 0);
    HANDLE to_other = inheritable_handle(other.handle);
    HANDLE without_rights = inheritable_handle(parent.handle, SYNCHRONIZE);
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    struct row {
        const char* what;
        std::wstring handle;
        const char* role;
    };
    const row rows[] = {
        {"the parent's inherited handle", value_of(handed), "child\n"},
        {"no handle", L"", "parent\n"},
        {"a handle that was not inherited", value_of(not_inherited), "parent\n"},
        {"a handle to another instance", value_of(to_other), "parent\n"},
        {"a handle without the right to query", value_of(without_rights), "parent\n"},
        {"an event", value_of(event), "parent\n"},
        {"not a number", value_of(handed) + L"x", "parent\n"},
    };
    for (const row& r : rows) EXPECT_EQ(role_for(id, r.handle), r.role) << r.what;
    for (HANDLE handle : {handed, not_inherited, to_other, without_rights, event}) CloseHandle(handle);
    stop_process(parent);
    stop_process(other);
}

TEST(ParentIdentity, AnotherExecutableIsNeverTheParent) {
    // This test program is alive and hands its handle on, but is not the
    // probe's executable.
    HANDLE handed = inheritable_handle(GetCurrentProcess());
    EXPECT_EQ(role_for(std::to_wstring(GetCurrentProcessId()), value_of(handed)), "parent\n");
    CloseHandle(handed);
}

TEST(ParentIdentity, DeadParentIsNotTheParent) {
    started_process parent = start_sleeping_probe(probe_path());
    const std::wstring id = std::to_wstring(parent.id);
    // The handle keeps the ended process's object, and its id, alive.
    HANDLE handed = inheritable_handle(parent.handle);
    stop_process(parent);
    EXPECT_EQ(role_for(id, value_of(handed)), "parent\n");
    CloseHandle(handed);
}

TEST(ParentIdentity, CopyOfTheSameFileElsewhereIsNotTheParent) {
    const std::wstring copies = make_scratch_directory(L"copy");
    const std::wstring copy = copies + L"\\launcher_probe.exe";
    ASSERT_TRUE(CopyFileW(probe_path().c_str(), copy.c_str(), FALSE));
    started_process other = start_sleeping_probe(copy);
    HANDLE handed = inheritable_handle(other.handle);
    EXPECT_EQ(role_for(std::to_wstring(other.id), value_of(handed)), "parent\n");
    CloseHandle(handed);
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

// Whether the named process created this one and handed it a handle to
// itself, as a launcher parent does: true only for the real creator with
// its handle. The creator named without a handle is what a variable forged
// in the user's environment gives every start from Explorer.
TEST(ParentIdentity, StartedByOnlyTheCreatingProcessWithItsHandle) {
    started_process other = start_sleeping_probe(probe_path());
    HANDLE own = inheritable_handle(GetCurrentProcess());
    HANDLE to_other = inheritable_handle(other.handle);
    const std::wstring own_id = std::to_wstring(GetCurrentProcessId());  // this test program starts the probe
    struct row {
        std::wstring value;
        std::wstring handle;
        const char* expected;
    };
    const row rows[] = {
        {own_id, value_of(own), "started\n"},
        {own_id, L"", "not started\n"},
        {own_id, L"4660", "not started\n"},
        {own_id, value_of(to_other), "not started\n"},
        {std::to_wstring(other.id), value_of(to_other), "not started\n"},
        {L"0", value_of(own), "not started\n"},
        {L"12a", value_of(own), "not started\n"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(run_probe({L"started-by", r.value}, {{L"ZORBEL_ONEFILE_PARENT_HANDLE", r.handle}}).out, r.expected)
            << "value [" << utf8(r.value) << "] handle [" << utf8(r.handle) << "]";
    }
    CloseHandle(own);
    CloseHandle(to_other);
    stop_process(other);
}
