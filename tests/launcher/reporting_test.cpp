// The report lines, their streams and exit statuses, as a separate process sees them.
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

// The system's own text for a code, as FormatMessageA gives it (with its line end).
static std::string system_text(unsigned long code) {
    // Stays null when the call below finds no message, because the system then allocates nothing.
    // The function returns an empty string in that case, which the unknown-code test relies on.
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the parameter takes the address of the pointer, hence
    // the cast. FORMAT_MESSAGE_IGNORE_INSERTS is needed because no insert arguments are passed for
    // sequences such as %1. 0x0409 asks for US English.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                   code, 0x0409, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = text != nullptr ? text : "";
    // The buffer belongs to the caller and is freed only after its text was copied. LocalFree
    // accepts null.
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
    // Guards the substr calls below: with fewer than two characters, size() - 2 would wrap around.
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
        // Only the start is compared, since the rest is the system's own wording. For 0x80070005
        // the number is 2147942405 - 4294967296 = -2147024891.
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
        // The size check comes first: on shorter output size() - 3 would wrap and compare would
        // throw instead of failing the expectation.
        EXPECT_TRUE(result.err.size() >= 3 && result.err.compare(result.err.size() - 3, 3, ")\r\n") == 0) << result.err;
        // The first line feed must also be the last character. On empty output both sides would
        // equal npos and agree, but the check above already fails then.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line only: " << result.err;
        EXPECT_EQ(result.exit_code, 2u);
    }
}

TEST(Reporting, SystemErrorWithoutAnyTextSaysUnknownError) {
    // A customer code with no message anywhere in the system.
    ASSERT_EQ(system_text(0x2000BEEF), "");
    // The precondition above matters: if the system had a text for this code, the fallback wording
    // would not be reached. 0x2000BEEF is 536919791 in decimal, below 0x80000000, so it prints as
    // positive.
    process_result result = run_probe({L"system-error", L"0x2000BEEF", L"Error, couldn't unpack file to target path."});
    EXPECT_EQ(result.err, "Error, couldn't unpack file to target path. ([Error 536919791] unknown error)\r\n");
    EXPECT_EQ(result.exit_code, 2u);
}

TEST(Reporting, ExpandErrorAbortsAfterItsLine) {
    process_result result = run_probe({L"expand-error", L"{TEMP}\\onefile_{PID}"});
    EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}'.\r\n");
    EXPECT_EQ(result.out, "");
    // The exact status of an abort is not fixed here, only that it differs from success and from
    // the 2 of the reported errors.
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

// --failure-dialog: the same line, stream and status as without it, and a
// message box asked for exactly when standard error goes nowhere. The test
// programs' box only records what it was asked to show (recorded_failure_box.cpp).
namespace {

struct box_run {
    process_result result;
    // Empty when no box was asked for.
    std::string box;  // "<title>|<text>\n" per box asked for
};

box_run run_with_box_log(const std::vector<std::wstring>& arguments, error_stream stream) {
    // The probe learns the log's path through ONEFILE_TEST_BOX_LOG. A missing log is the normal
    // result of a run without a box, so it is tested for before reading.
    const std::wstring log = make_scratch_directory(L"box") + L"\\box.log";
    box_run run;
    run.result = run_probe(arguments, {{L"ONEFILE_TEST_BOX_LOG", log}}, stream);
    if (path_exists(log)) run.box = read_file(log);
    return run;
}

const char* stream_name(error_stream stream) {
    switch (stream) {
    case error_stream::captured: return "captured";
    case error_stream::nul_device: return "NUL";
    case error_stream::none: return "none";
    case error_stream::invalid: return "invalid handle";
    }
    return "?";
}

struct report_case {
    std::vector<std::wstring> arguments;
    std::string box_text;  // what the box shows: the line, without its line end
    std::vector<error_stream> streams;
};

}  // namespace

TEST(FailureDialog, ShownExactlyWhenStandardErrorGoesNowhereAndNothingElseChanges) {
    // Only the first case goes through all four streams. The others take one stream of each
    // outcome, which makes 4 + 2 + 2 + 2 = 10 pairs, each run with and without the dialog.
    const std::vector<error_stream> all = {error_stream::captured, error_stream::nul_device, error_stream::none,
                                           error_stream::invalid};
    const std::vector<error_stream> two = {error_stream::captured, error_stream::none};
    const std::string system_line = "Error, couldn't launch child ([Error 5] " +
                                    system_text(5).substr(0, system_text(5).size() - 2) + ")";
    const report_case cases[] = {
        {{L"fatal-error", L"Error, couldn't find attached data header."}, "Error, couldn't find attached data header.", all},
        {{L"system-error", L"5", L"Error, couldn't launch child"}, system_line, two},
        // The stream's code page ends the path at U+65E5; the box shows it whole.
        {{L"path-error", L"Error, failed to open '", L"C:\\x\\\x65E5.txt", L"' for writing."},
         "Error, failed to open 'C:\\x\\\xe6\x97\xa5.txt' for writing.", two},
        {{L"expand-error", L"{TEMP}\\x"}, "Error, couldn't runtime expand spec '{TEMP}\\x'.", two},
    };
    for (const report_case& c : cases) {
        // The baseline for exit status and both streams: no dialog option and run_probe's default
        // stream.
        const process_result plain = run_probe(c.arguments);
        for (error_stream stream : c.streams) {
            for (bool dialog : {false, true}) {
                std::vector<std::wstring> arguments = c.arguments;
                // The option goes in front of the command name. It is inserted into a copy, so
                // c.arguments[0] still names the command in the failure message.
                if (dialog) arguments.insert(arguments.begin(), L"--failure-dialog");
                const box_run run = run_with_box_log(arguments, stream);
                const std::string where = utf8(c.arguments[0]) + ", standard error " + stream_name(stream) +
                                          (dialog ? ", with the dialog" : ", without the dialog");
                EXPECT_EQ(run.result.exit_code, plain.exit_code) << where;
                EXPECT_EQ(run.result.out, plain.out) << where;
                // With the other streams there is no captured text to compare.
                if (stream == error_stream::captured) EXPECT_EQ(run.result.err, plain.err) << where;
                // NUL does not count as nowhere: it discards the text, but it is a valid handle,
                // so no box is expected.
                const bool nowhere = stream == error_stream::none || stream == error_stream::invalid;
                // Comparing the whole log also catches a second box, which would add another line.
                // The fatal-error case with the dialog and no standard error expects "Test
                // Product|Error, couldn't find attached data header." and a line feed.
                EXPECT_EQ(run.box, dialog && nowhere ? "Test Product|" + c.box_text + "\n" : "") << where;
            }
        }
    }
}

TEST(FailureDialog, TitleIsTheExecutablesNameWithoutAProductAndALimitStopShowsNothing) {
    box_run titled = run_with_box_log({L"--failure-dialog", L"--no-product", L"fatal-error", L"Error, x."},
                                      error_stream::none);
    EXPECT_EQ(titled.box, "launcher_probe.exe|Error, x.\n");
    EXPECT_EQ(titled.result.exit_code, 2u);
    // Both conditions for a box hold here, the option and the absent standard error, so the empty
    // log comes from the kind of stop alone.
    box_run stopped = run_with_box_log({L"--failure-dialog", L"limit-stop"}, error_stream::none);
    EXPECT_EQ(stopped.box, "");
    EXPECT_NE(stopped.result.exit_code, 2u);
}
