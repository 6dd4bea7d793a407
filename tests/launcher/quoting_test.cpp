// The child's command line: append_quoted_argument checked against exact
// expectations, and by splitting the result back with the system's parser.
#include "launcher/child_launch.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <vector>

static std::wstring quote(const std::wstring& argument) {
    reset_child_command_line();
    append_quoted_argument(argument.c_str());
    return child_command_line;
}

TEST(Quoting, ExactForms) {
    struct row {
        std::wstring argument;
        std::wstring expected;
    };
    const row rows[] = {
        {L"plain", L"plain"},
        {L"C:\\dir\\", L"C:\\dir\\"},                 // no blank: trailing backslash kept as is
        {L"a\\\\b", L"a\\\\b"},                      // backslashes not before a quote: unchanged
        {L"a b", L"\"a b\""},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},     // quoted: the final backslash doubles
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},         // two backslashes and a quote: five and the quote
        {L"tab\there", L"\"tab\there\""},
        {L"new\nline", L"\"new\nline\""},
        {L"v\vtab", L"\"v\vtab\""},
        {L"*.txt", L"*.txt"},                        // left for the child's wildcard expansion
        {L"", L"\"\""},                               // an empty argument survives as ""
    };
    for (const row& r : rows) {
        EXPECT_EQ(quote(r.argument), r.expected) << "argument [" << utf8(r.argument) << "]";
    }
}

TEST(Quoting, CommandLineToArgvWGivesTheArgumentsBack) {
    const std::vector<std::vector<std::wstring>> cases = {
        {L"a b", L"", L"c"},
        {L"", L""},
        {L"trailing\\", L"two\\\\", L"sp ace\\", L"sp ace\\\\"},
        {L"\"", L"\\\"", L"\\\\\"", L"a\"b\"c", L"\"\""},
        {L"\\\\server\\share\\x y", L"\\\\?\\C:\\long path\\f"},
        {L"\x65E5\x672C \xE9t\xE9", L"tab\tand\nnewline", L"ends with space "},
    };
    for (const auto& arguments : cases) {
        std::wstring line = L"C:\\launcher.exe";
        for (const std::wstring& argument : arguments) line += L" " + quote(argument);
        int count = 0;
        wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(parsed, nullptr);
        ASSERT_EQ(count, static_cast<int>(arguments.size() + 1)) << utf8(line);
        for (size_t i = 0; i < arguments.size(); i++) {
            EXPECT_EQ(std::wstring(parsed[i + 1]), arguments[i]) << "line " << utf8(line);
        }
        LocalFree(parsed);
    }
}
