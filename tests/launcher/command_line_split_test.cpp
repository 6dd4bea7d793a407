// The launcher's own command-line splitter against the system's
// CommandLineToArgvW: the child must receive what the system's parser
// would have given the parent.
#include "launcher/command_line_split.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <random>
#include <string>
#include <vector>

static std::vector<std::wstring> system_split(const std::wstring& line) {
    int count = 0;
    wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> arguments(parsed, parsed + count);
    LocalFree(parsed);
    return arguments;
}

static std::vector<std::wstring> own_split(const std::wstring& line) {
    int count = 0;
    wchar_t** parsed = split_command_line(line.c_str(), &count);
    EXPECT_EQ(parsed[count], nullptr);
    return std::vector<std::wstring>(parsed, parsed + count);
}

static void expect_same_split(const std::wstring& line) {
    EXPECT_EQ(own_split(line), system_split(line)) << "line [" << utf8(line) << "]";
}

TEST(CommandLineSplit, AgreesWithTheSystemOnTheHardCases) {
    const wchar_t* lines[] = {
        L"prog",
        L"\"C:\\Program Files\\app.exe\" a b",
        L"\"C:\\quoted\"tail next",        // the program name ends at its closing quote
        L"prog \"unterminated arg",
        L"\"unterminated program name",
        L"prog   \t  spaced\t\targs   ",
        L"prog a\\\\\\\"b c\\\\\"d e\" f",  // odd and even backslashes before quotes
        L"prog \"\" \"\"\"\" \"\"\"\"\"\" x",  // runs of quotes
        L"prog \"a\"\"b\" \"c\"\"\"d",
        L"prog back\\slash\\ end\\",
        L"prog \"ends in backslash\\\\\"",
        L"prog \x65E5\x672C \"\xE9 t\xE9\"",
    };
    for (const wchar_t* line : lines) expect_same_split(line);
}

// Lines of blanks, tabs, quotes, backslashes and letters, every length up to
// 14: far more combinations of quote runs and backslash runs than a table.
TEST(CommandLineSplit, AgreesWithTheSystemOnRandomLines) {
    const wchar_t alphabet[] = L"ab \t\"\\";
    std::mt19937 random(20261216);
    for (int round = 0; round < 20000; round++) {
        std::wstring line = L"p";
        const size_t length = random() % 15;
        for (size_t i = 0; i < length; i++) line += alphabet[random() % 6];
        expect_same_split(line);
        if (testing::Test::HasFailure()) return;
    }
}
