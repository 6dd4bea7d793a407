// The child's hand-off to the application DLL, watched from the caller's side.
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>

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
