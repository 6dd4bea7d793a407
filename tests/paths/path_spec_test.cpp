// Path template expansion: a table of specs run in this process, and the
// cases that stop the process run in the probe.
#include "paths/path_spec.h"
#include "paths/spec_scanner.h"
#include "tests/support/process_runner.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <stdlib.h>

#include <vector>

namespace {

const wchar_t* const temp_value = L"C:\\Users\\u\\AppData\\Local\\Temp\\";
const std::wstring temp_trimmed = L"C:\\Users\\u\\AppData\\Local\\Temp";

struct expansion_row {
    std::wstring spec;
    size_t capacity;
    bool expected_flag;
    std::wstring expected_output;
};

// Every row runs with a known temporary path and with the three generated
// values preset, so that its output is fixed.
void check_rows(const std::vector<expansion_row>& rows) {
    scoped_environment environment;
    environment.set(L"TMP", temp_value);
    environment.set(L"TEMP", temp_value);
    environment.set(L"ZORBEL_ONEFILE_PARENT", L"812");
    environment.set(L"ZORBEL_ONEFILE_RANDOM", L"abc");
    environment.set(L"ZORBEL_ONEFILE_TIME_US", L"000042");
    environment.set(L"ZORBEL_ONEFILE_START", L"133000000000000000");
    for (const expansion_row& row : rows) {
        std::vector<wchar_t> output(row.capacity + 1, L'#');
        const bool flag = expand_path_spec(output.data(), row.spec.c_str(), row.capacity);
        EXPECT_EQ(flag, row.expected_flag) << "spec [" << utf8(row.spec) << "] capacity " << row.capacity;
        EXPECT_EQ(std::wstring(output.data()), row.expected_output)
            << "spec [" << utf8(row.spec) << "] capacity " << row.capacity;
        EXPECT_EQ(output[row.capacity], L'#') << "wrote past the capacity for [" << utf8(row.spec) << "]";
    }
}

// Runs the expansion with a different argv[0], as {PROGRAM} reads it from the runtime.
std::wstring expand_with_argv0(const wchar_t* argv0, const wchar_t* spec) {
    wchar_t** original = __wargv;
    wchar_t* replaced[] = {const_cast<wchar_t*>(argv0), nullptr};
    __wargv = replaced;
    wchar_t output[4096];
    const bool flag = expand_path_spec(output, spec, 4096);
    __wargv = original;
    EXPECT_TRUE(flag) << utf8(spec);
    return output;
}

}  // namespace

TEST(PathSpec, NamesLiteralsAndBraces) {
    check_rows({
        {L"", 4096, true, L""},
        {L"{TEMP}", 4096, true, temp_trimmed},
        {L"{temp}", 4096, true, temp_trimmed},
        {L"{Temp}\\onefile", 4096, true, temp_trimmed + L"\\onefile"},
        {L"ab{TEMP", 4096, true, L"ab"},             // an unclosed name is dropped
        {L"{X{TEMP}", 4096, true, temp_trimmed},     // a second '{' restarts the name
        {L"{}", 4096, false, L""},
        {L"{NOPE}", 4096, false, L""},
        {L"pre{NOPE}post", 4096, false, L"pre"},      // the partial output stays
        {L"a}b", 4096, true, L"a}b"},                 // '}' outside a name is a literal
        {L"{PID}_{RANDOM}_{TIME_US}_{TIME}", 4096, true, L"812_abc_000042_133000000000000000"},
        {L"{company}|{PRODUCT}|{Version}|{FILE_VERSION}|{PRODUCT_VERSION}", 4096, true,
         L"Test Company|Test Product|9.8.7.6|9.8.7.6|9.8.7.6"},
    });
}

TEST(PathSpec, CapacityBoundaries) {
    const size_t temp_length = wcslen(temp_value);  // what GetTempPathW writes, backslash included
    check_rows({
        {L"abcd", 5, true, L"abcd"},          // N - 1 characters fit
        {L"abcde", 5, false, L"abcd"},        // one literal more does not
        {L"{COMPANY}", 13, true, L"Test Company"},
        {L"{TEMP}", temp_length + 1, true, temp_trimmed},
        {L"{TEMP}", temp_length, true, L""},  // one character short: {TEMP} inserts nothing
        {L"x\\{TEMP}", 4, true, L"x"},        // an empty {TEMP} trims the literal backslash before it
        {L"x\\\\\\{TEMP}", 6, true, L"x"},    // ... every one of them
        {L"\\{TEMP}", 3, true, L""},          // never before the start of the buffer
    });
}

TEST(PathSpec, ProgramBaseAndDirectory) {
    EXPECT_EQ(expand_with_argv0(L"C:\\apps\\Tool.EXE", L"{PROGRAM_BASE}"), L"C:\\apps\\Tool");
    EXPECT_EQ(expand_with_argv0(L"C:\\apps\\Tool.EXE", L"{PROGRAM_DIR}"), L"C:\\apps");
    EXPECT_EQ(expand_with_argv0(L"C:\\apps\\Tool.EXE", L"[{PROGRAM}]"), L"[C:\\apps\\Tool.EXE]");
    EXPECT_EQ(expand_with_argv0(L"tool.exe", L"{PROGRAM_DIR}"), L"tool.exe");
    EXPECT_EQ(expand_with_argv0(L".exe", L"<{PROGRAM_BASE}>"), L"<>");
    EXPECT_EQ(expand_with_argv0(L"C:/apps/tool.exe", L"{PROGRAM_DIR}"), L"C:/apps/tool.exe");
    EXPECT_EQ(expand_with_argv0(L"tool", L"{PROGRAM_BASE}-{PROGRAM_DIR}"), L"tool-tool");
}

TEST(PathSpec, FolderVariablesMatchTheShellsFolders) {
    wchar_t profile[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile), S_OK);
    wchar_t local_appdata[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local_appdata), S_OK);
    check_rows({
        {L"{HOME}\\x", 4096, true, std::wstring(profile) + L"\\x"},
        {L"{CACHE_DIR}", 4096, true, local_appdata},
    });
}

// A packed program's default folder lies below {CACHE_DIR}: its expansion
// gives the shell's folder without loading the shell library, which costs
// Wine about 40 ms of each start; {HOME} still asks the shell.
TEST(PathSpec, CacheDirLeavesTheShellLibraryUnloaded) {
    wchar_t profile[MAX_PATH], local_appdata[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile), S_OK);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local_appdata), S_OK);
    const struct {
        const wchar_t* spec;
        std::wstring said;
    } rows[] = {
        {L"{CACHE_DIR}\\onefile\\tool", L"1 [" + std::wstring(local_appdata) + L"\\onefile\\tool] shell32=0"},
        {L"{HOME}", L"1 [" + std::wstring(profile) + L"] shell32=1"},
    };
    for (const auto& r : rows) {
        const process_result result = run_probe({L"expand-loads", r.spec});
        EXPECT_EQ(result.out, utf8(r.said) + "\n") << utf8(r.spec);
    }
}

TEST(PathSpec, GeneratedValuesArePublishedAndReused) {
    scoped_environment environment;
    environment.set(L"ZORBEL_ONEFILE_RANDOM", L"");
    environment.set(L"ZORBEL_ONEFILE_TIME_US", L"");
    environment.set(L"ZORBEL_ONEFILE_START", L"");
    environment.set(L"ZORBEL_ONEFILE_PARENT", L"");
    wchar_t first[4096];
    ASSERT_TRUE(expand_path_spec(first, L"{PID}_{TIME_US}_{RANDOM}_{TIME}", 4096));

    const std::wstring text = first;
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(text.compare(0, pid.size() + 1, pid + L"_"), 0) << utf8(text);
    const std::wstring time_us = text.substr(pid.size() + 1, 6);
    const std::wstring random = text.substr(pid.size() + 8, 11);
    const std::wstring time = text.substr(pid.size() + 20);
    EXPECT_EQ(time_us.find_first_not_of(L"0123456789"), std::wstring::npos) << utf8(text);
    EXPECT_EQ(random.find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::wstring::npos)
        << utf8(text);
    EXPECT_EQ(time.size(), 18u) << utf8(text);
    EXPECT_EQ(time.find_first_not_of(L"0123456789"), std::wstring::npos) << utf8(text);

    EXPECT_EQ(variable(L"ZORBEL_ONEFILE_TIME_US"), time_us);
    EXPECT_EQ(variable(L"ZORBEL_ONEFILE_RANDOM"), random);
    EXPECT_EQ(variable(L"ZORBEL_ONEFILE_START"), time);

    wchar_t second[4096];
    ASSERT_TRUE(expand_path_spec(second, L"{PID}_{TIME_US}_{RANDOM}_{TIME}", 4096));
    EXPECT_EQ(std::wstring(second), text);
}

// The mode follows the per-run names wherever they stand and however they
// are spelled; a name that is dropped, or merely looks alike, does not count.
TEST(PathSpec, PerRunOrCached) {
    const std::pair<const wchar_t*, bool> rows[] = {
        {built_in_spec, true},
        {L"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}", false},
        {L"C:\\Apps\\x", false},
        {L"{HOME}\\runs\\{time}", true},
        {L"{TEMP}\\{Pid}", true},
        {L"{TEMP}\\x_{random}", true},
        {L"{TEMP}\\x_{TIME_US}", true},
        {L"{TEMP}\\{PID{PRODUCT}", false},   // the first name is dropped
        {L"{TEMP}\\x{PID", false},           // never closed
        {L"{TEMP}\\PID_RANDOM", false},      // literals only
        {L"{TEMP}\\{PIDS}", false},
    };
    for (const auto& row : rows) EXPECT_EQ(spec_is_per_run(row.first), row.second) << utf8(row.first);
}

TEST(PathSpec, RandomTextFromSeed) {
    wchar_t text[12];
    random_text_from_seed(1, text);
    EXPECT_EQ(std::wstring(text), L"IQHFT9HQGrI");
    wchar_t from_zero[12];
    random_text_from_seed(0, from_zero);
    EXPECT_EQ(std::wstring(from_zero), L"IQHFT9HQGrI");  // a zero seed counts as 1
}

TEST(PathSpec, StopsTheProcess) {
    struct row {
        const wchar_t* spec;
        const wchar_t* capacity;
        const wchar_t* parent;
    };
    const row rows[] = {
        {L"{PID}", L"4096", L"81a"},     // digits only
        {L"{PID}", L"4096", L"+812"},
        {L"{PID}", L"4096", L" 812"},
        {L"{COMPANY}", L"12", L""},      // a value one character too long
        {L"{PID}", L"3", L"812"},
    };
    for (const row& r : rows) {
        process_result result = run_probe({L"expand", r.spec, r.capacity}, {{L"ZORBEL_ONEFILE_PARENT", r.parent}});
        EXPECT_EQ(result.out, "") << utf8(r.spec) << " " << utf8(r.parent);
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.exit_code, 0u);
        EXPECT_NE(result.exit_code, 2u);
    }
    process_result fits = run_probe({L"expand", L"{PID}", L"4"}, {{L"ZORBEL_ONEFILE_PARENT", L"812"}});
    EXPECT_EQ(fits.out, "1 [812]\n");
    EXPECT_EQ(fits.exit_code, 0u);
}
