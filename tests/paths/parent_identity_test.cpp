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

started_process start_sleeping_probe(const std::wstring& program) {
    return start_process(program, quoted(program) + L" sleep 60000");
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

TEST(ParentIdentity, ResolvedAndPlainFormsOfOwnPath) {
    process_result result = run_probe({L"exe-path"});
    ASSERT_EQ(result.exit_code, 0u);
    const size_t line_end = result.out.find('\n');
    const std::string resolved = result.out.substr(0, line_end);
    const std::string plain = result.out.substr(line_end + 1, result.out.size() - line_end - 2);
    // Both end in the file name, which is never shortened.
    EXPECT_EQ(resolved.substr(resolved.rfind('\\') + 1), "launcher_probe.exe");
    EXPECT_EQ(plain.substr(plain.rfind('\\') + 1), "launcher_probe.exe");
    EXPECT_EQ(resolved.find("\\\\?\\"), std::string::npos) << resolved;
}
