// The child's hand-off to the application DLL, watched from the caller's side.
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

// run_code is stdcall on 32-bit: the callee pops its three arguments. Called
// through a pointer of any other convention, the caller's stack pointer and
// saved registers come back wrong although the application saw its
// arguments.
TEST(HandOff, Run_codeGetsItsArgumentsAndTheCallerStaysBalanced) {
    const std::wstring dll = own_directory() + L"\\fixtures\\test_app\\test_app.dll";
    process_result result = run_probe({L"hand-off", dll, L"two words", L"--exit", L"42"});
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_NE(result.out.find("argc=[6]\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("arg=[hand-off]\narg=[" + utf8(dll) + "]\narg=[two words]\narg=[--exit]\narg=[42]\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("dll_path=[" + utf8(dll) + "]\n"), std::string::npos) << result.out;
#if defined(__i386__)
    EXPECT_NE(result.out.find("stack balanced, registers kept, result 42\n"), std::string::npos) << result.out;
#else
    EXPECT_NE(result.out.find("unchecked result 42\n"), std::string::npos) << result.out;
#endif
}

// Both ways of loading the application find its imports beside it and in
// target_dir, and never in the current directory: the search flags where
// the system has AddDllDirectory, the altered search path where it does not
// (Vista, Windows 7 without KB2533623).
TEST(HandOff, BothLoadWaysSearchTheApplicationsFolderButNeverTheCurrentDirectory) {
    const std::wstring fixtures = own_directory() + L"\\fixtures";
    const std::wstring alone = make_scratch_directory(L"alone");
    const std::wstring beside = make_scratch_directory(L"beside");
    const std::wstring current = make_scratch_directory(L"current");
    for (const std::wstring& folder : {alone, beside}) {
        ASSERT_TRUE(CopyFileW((fixtures + L"\\needs_dependency\\needs_dependency.dll").c_str(),
                              (folder + L"\\needs_dependency.dll").c_str(), FALSE));
    }
    for (const std::wstring& folder : {beside, current}) {
        ASSERT_TRUE(CopyFileW((fixtures + L"\\dependency\\dependency.dll").c_str(),
                              (folder + L"\\dependency.dll").c_str(), FALSE));
    }
    struct row {
        const wchar_t* way;
        std::wstring folder;
        const char* expected;
    };
    const row rows[] = {
        {L"flags", beside, "loaded\n"},
        {L"flags", alone, "failed 126\n"},
        {L"altered", beside, "loaded\n"},
        {L"altered", alone, "failed 126\n"},
    };
    for (const row& r : rows) {
        const std::wstring dll = r.folder + L"\\needs_dependency.dll";
        process_result result =
            run_process(own_directory() + L"\\launcher_probe.exe",
                        quoted(own_directory() + L"\\launcher_probe.exe") + L" load-dll " + r.way + L" " + quoted(dll),
                        {}, current);
        EXPECT_EQ(result.out, r.expected) << utf8(r.way) << " " << utf8(dll) << ": " << result.err;
    }
    remove_tree(alone);
    remove_tree(beside);
    remove_tree(current);
}
