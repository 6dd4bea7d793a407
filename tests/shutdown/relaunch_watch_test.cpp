// Which processes the parent waits for at the end of its run: a relaunch
// of its executable that the child made, never one that merely carries the
// child's old process id as its recorded parent. The probe plays the parent;
// since ids cannot be made to be reused on demand, it records the times of
// one ended process under the id of another, live one.
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>

TEST(RelaunchWatch, OnlyProcessesMadeByTheChildWhileItLivedCount) {
    struct row {
        const wchar_t* mode;
        const char* expected;
    };
    const row rows[] = {
        {L"real", "counted\n"},
        {L"reused", "not counted\n"},
        {L"earlier", "not counted\n"},
    };
    for (const row& r : rows) {
        const process_result result = run_probe({L"relaunch-watch", r.mode});
        EXPECT_EQ(result.exit_code, 0u) << utf8(r.mode) << ": " << result.err;
        EXPECT_EQ(result.out, r.expected) << utf8(r.mode);
    }
}
