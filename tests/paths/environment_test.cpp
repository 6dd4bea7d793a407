// env_get and env_set, and the variables a parent publishes for the child.
#include "paths/environment.h"
#include "tests/support/process_runner.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>
#include <windows.h>

// An empty value and an absent one look the same through env_get, so the test starts from empty
// whatever the environment held before.
TEST(Environment, GetAndSet) {
    scoped_environment environment;
    environment.set(L"ZORBEL_TEST_VALUE", L"");
    EXPECT_EQ(env_get("ZORBEL_TEST_VALUE"), nullptr);
    // The space ends the hex escape; a hex digit right after 65E5 would be read as part of it. The
    // character is outside ASCII, so the value has to survive as wide text.
    env_set("ZORBEL_TEST_VALUE", L"\x65E5 value");
    ASSERT_NE(env_get("ZORBEL_TEST_VALUE"), nullptr);
    EXPECT_EQ(std::wstring(env_get("ZORBEL_TEST_VALUE")), L"\x65E5 value");
    env_set("ZORBEL_TEST_VALUE", L"");
    EXPECT_EQ(env_get("ZORBEL_TEST_VALUE"), nullptr) << "an empty value reads as unset";
    // The variable is empty by now, so it gets a value again to give the null call something to
    // remove.
    env_set("ZORBEL_TEST_VALUE", L"x");
    env_set("ZORBEL_TEST_VALUE", nullptr);
    EXPECT_EQ(variable(L"ZORBEL_TEST_VALUE"), L"");
}

// The limit is tested from both sides: a name of 40 characters is read, one of 41 ends the probe
// with a failure and no output, not a value found under a shortened name.
TEST(Environment, NameLengthLimit) {
    const std::wstring forty(40, L'N');
    process_result fits = run_probe({L"env-get", forty}, {{forty, L"forty"}});
    EXPECT_EQ(fits.out, "forty\n");
    EXPECT_EQ(fits.exit_code, 0u);

    const std::wstring forty_one(41, L'N');
    process_result too_long = run_probe({L"env-get", forty_one}, {{forty_one, L"x"}});
    EXPECT_EQ(too_long.out, "");
    EXPECT_NE(too_long.exit_code, 0u);
    EXPECT_NE(too_long.exit_code, 2u);
}

TEST(Environment, ParentPublication) {
    scoped_environment environment;
    environment.set(L"ZORBEL_ONEFILE_START", L"1");
    environment.set(L"ZORBEL_ONEFILE_TIME_US", L"2");
    environment.set(L"ZORBEL_ONEFILE_RANDOM", L"3");
    // The leading zeros keep this stale text unlike any id that to_wstring writes: even process 42
    // would publish "42", not "00042", so a value left in place cannot pass.
    environment.set(L"ZORBEL_ONEFILE_PARENT", L"00042");
    clear_inherited_generated_values();
    publish_parent_id();
    EXPECT_EQ(variable(L"ZORBEL_ONEFILE_START"), L"");
    EXPECT_EQ(variable(L"ZORBEL_ONEFILE_TIME_US"), L"");
    EXPECT_EQ(variable(L"ZORBEL_ONEFILE_RANDOM"), L"");
    EXPECT_EQ(variable(L"ZORBEL_ONEFILE_PARENT"), std::to_wstring(GetCurrentProcessId()));
}

TEST(Environment, ChildVariables) {
    scoped_environment environment;
    // Both are emptied first, so what is read below comes from the call and not from the
    // environment the tests were started in.
    environment.set(L"ZORBEL_ONEFILE_DIRECTORY", L"");
    environment.set(L"ZORBEL_ORIGINAL_ARGV0", L"");
    publish_child_variables();
    const std::wstring directory = variable(L"ZORBEL_ONEFILE_DIRECTORY");
    EXPECT_FALSE(directory.empty());
    EXPECT_NE(directory.back(), L'\\');
    // The same directory as this program's, in whatever spelling the short form gives.
    wchar_t own_short[4096];
    // The call fails for a path that does not exist, so the second use also shows that the
    // published directory is real.
    ASSERT_NE(GetShortPathNameW(own_directory().c_str(), own_short, 4096), 0u);
    wchar_t published_short[4096];
    ASSERT_NE(GetShortPathNameW(directory.c_str(), published_short, 4096), 0u);
    EXPECT_EQ(std::wstring(published_short), std::wstring(own_short));
    // Compared as plain text, since argv[0] is whatever the starter passed and may be relative.
    EXPECT_EQ(variable(L"ZORBEL_ORIGINAL_ARGV0"), std::wstring(__wargv[0]));
}
