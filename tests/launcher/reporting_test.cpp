// The report lines, their streams and exit statuses, as a separate process sees them.
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

// The system's own text for a code, as FormatMessageA gives it (with its line end).
static std::string system_text(unsigned long code) {
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                   code, 0x0409, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = text != nullptr ? text : "";
    LocalFree(text);
    return result;
}

TEST(Reporting, FatalErrorWritesOneLineToStandardOutputAndExitsWith2) {
    process_result result = run_probe({L"fatal-error", L"Error, couldn't find attached data header."});
    EXPECT_EQ(result.out, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 2u);
}

TEST(Reporting, SystemErrorLineDropsTheSystemTextsLineBreaks) {
    const std::string raw = system_text(2);
    ASSERT_GE(raw.size(), 2u);
    ASSERT_EQ(raw.substr(raw.size() - 2), "\r\n") << "the system text is expected to end in CR LF";
    const std::string trimmed = raw.substr(0, raw.size() - 2);

    process_result result = run_probe({L"system-error", L"2", L"Error, load DLL."});
    EXPECT_EQ(result.err, "Error, load DLL. ([Error 2] " + trimmed + ")\r\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_code, 2u);
}

TEST(Reporting, SystemErrorLineForms) {
    struct row {
        const wchar_t* code;
        const wchar_t* message;
        std::string expected_start;
    };
    const row rows[] = {
        // The one message without a final period: the system part follows its last letter.
        {L"5", L"Error, couldn't launch child", "Error, couldn't launch child ([Error 5] "},
        // Codes from 0x80000000 up read as negative numbers.
        {L"0x80070005", L"Error, load DLL.", "Error, load DLL. ([Error -2147024891] "},
        {L"0xFFFFFFFF", L"Error, load DLL.", "Error, load DLL. ([Error -1] "},
    };
    for (const row& r : rows) {
        process_result result = run_probe({L"system-error", r.code, r.message});
        EXPECT_EQ(result.err.compare(0, r.expected_start.size(), r.expected_start), 0)
            << "code " << utf8(r.code) << ": got " << result.err;
        EXPECT_TRUE(result.err.size() >= 3 && result.err.compare(result.err.size() - 3, 3, ")\r\n") == 0) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line only: " << result.err;
        EXPECT_EQ(result.exit_code, 2u);
    }
}

TEST(Reporting, SystemErrorWithoutAnyTextSaysUnknownError) {
    // A customer code with no message anywhere in the system.
    ASSERT_EQ(system_text(0x2000BEEF), "");
    process_result result = run_probe({L"system-error", L"0x2000BEEF", L"Error, couldn't unpack file to target path."});
    EXPECT_EQ(result.err, "Error, couldn't unpack file to target path. ([Error 536919791] unknown error)\r\n");
    EXPECT_EQ(result.exit_code, 2u);
}

TEST(Reporting, ExpandErrorAbortsAfterItsLine) {
    process_result result = run_probe({L"expand-error", L"{TEMP}\\onefile_{PID}"});
    EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}'.\r\n");
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.exit_code, 2u);
    EXPECT_NE(result.exit_code, 0u);
}

TEST(Reporting, UnconvertibleCharacterEndsTheArgumentButNotTheLine) {
    process_result result = run_probe({L"expand-error", L"{TEMP}\\\x65E5x"});
    EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '{TEMP}\\'.\r\n");
    EXPECT_NE(result.exit_code, 2u);
}

TEST(Reporting, LimitStopWritesNothingAndIsNotStatus2) {
    process_result result = run_probe({L"limit-stop"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.exit_code, 2u);
    EXPECT_NE(result.exit_code, 0u);
}
