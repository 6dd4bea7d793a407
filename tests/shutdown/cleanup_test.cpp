// The console control handler: which events clean up, when nothing may be
// deleted yet, and the grace a running child gets.
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>

namespace {

std::wstring target_with_content() {
    const std::wstring target = make_scratch_directory(L"cleanup");
    CreateDirectoryW((target + L"\\sub").c_str(), nullptr);
    write_file(target + L"\\sub\\file.txt", "x");
    write_file(target + L"\\app.dll", "y");
    return target;
}

process_result deliver(const std::wstring& target, const wchar_t* enabled, const wchar_t* event,
                       const wchar_t* child_sleep = nullptr) {
    std::vector<std::wstring> arguments = {L"console-event", target, enabled, event};
    if (child_sleep != nullptr) arguments.push_back(child_sleep);
    return run_probe(arguments);
}

}  // namespace

TEST(ConsoleEvents, WhichEventsDeleteTheTarget) {
    struct row {
        const wchar_t* event;
        const wchar_t* enabled;
        const char* expected;
    };
    // Every console event ends the run as interrupted, whatever the child
    // returned (here 0), also before anything may be deleted.
    const row rows[] = {
        {L"0", L"1", "result 0\ntarget gone\nrun exit 3221225786\n"},     // Ctrl+C
        {L"1", L"1", "result 0\ntarget gone\nrun exit 3221225786\n"},     // Ctrl+Break
        {L"2", L"1", "result 0\ntarget gone\nrun exit 3221225786\n"},     // console closed
        {L"5", L"1", "result 0\ntarget gone\nrun exit 3221225786\n"},     // log-off
        {L"6", L"1", "result 0\ntarget gone\nrun exit 3221225786\n"},     // shutdown
        {L"3", L"1", "result 0\ntarget remains\nrun exit 0\n"},           // not a console control event
        {L"4", L"1", "result 0\ntarget remains\nrun exit 0\n"},
        {L"7", L"1", "result 0\ntarget remains\nrun exit 0\n"},
        {L"0", L"0", "result 0\ntarget remains\nrun exit 3221225786\n"},  // before the directory was made
        // Someone else's directory at the target's path: the parent never
        // held it, so nothing removes it, whatever the flag says.
        {L"0", L"2", "result 0\ntarget remains\nrun exit 3221225786\n"},
        {L"2", L"2", "result 0\ntarget remains\nrun exit 3221225786\n"},
    };
    for (const row& r : rows) {
        const std::wstring target = target_with_content();
        process_result result = deliver(target, r.enabled, r.event);
        EXPECT_EQ(result.out, r.expected) << "event " << utf8(r.event) << ", enabled " << utf8(r.enabled);
        EXPECT_EQ(result.exit_code, 0u);
        remove_tree(target);
    }
}

// 3221225786 is 0xC000013A, the status of a console program ended by Ctrl+C.
TEST(ConsoleEvents, RunningChildGetsFiveSecondsThenIsTerminatedAndTheRunNeverReportsSuccess) {
    const std::wstring target = target_with_content();
    // A child that ends within the grace period keeps its own exit code ...
    process_result quick = deliver(target, L"1", L"0", L"3500");
    EXPECT_EQ(quick.out, "result 0\ntarget gone\nrun exit 3221225786\nchild exit 17\n");

    // ... one that would run on is terminated, never with a status of success.
    const std::wstring second = target_with_content();
    process_result slow = deliver(second, L"1", L"0", L"20000");
    EXPECT_EQ(slow.out, "result 0\ntarget gone\nrun exit 3221225786\nchild exit 3221225786\n");
    remove_tree(target);
    remove_tree(second);
}

// A packed program shares the console and gets Ctrl+C and Ctrl+Break itself:
// what they mean is its own affair, so the parent neither stops it nor
// removes anything, and the run ends with the program's own status. Closing
// the console ends the run as for a DLL application.
TEST(ConsoleEvents, CtrlCAndBreakArePassedOverWhileAProgramRuns) {
    struct row {
        const wchar_t* event;
        const char* expected;
    };
    const row rows[] = {
        {L"0", "result 1\ntarget remains\nrun exit 0\nchild exit 17\n"},
        {L"1", "result 1\ntarget remains\nrun exit 0\nchild exit 17\n"},
        {L"2", "result 0\ntarget gone\nrun exit 3221225786\nchild exit 17\n"},
    };
    for (const row& r : rows) {
        const std::wstring target = target_with_content();
        process_result result =
            run_probe({L"--program", L"console-event", target, L"1", r.event, L"1500"});
        EXPECT_EQ(result.out, r.expected) << "event " << utf8(r.event);
        remove_tree(target);
    }
    // Before the program runs, Ctrl+C interrupts the run as ever.
    const std::wstring target = target_with_content();
    EXPECT_EQ(run_probe({L"--program", L"console-event", target, L"1", L"0"}).out,
              "result 0\ntarget gone\nrun exit 3221225786\n");
    remove_tree(target);
}

// A child that the handler can neither wait for nor end may still be running
// from the directory: nothing is removed under it.
TEST(ConsoleEvents, ChildThatCannotBeSeenToEndKeepsItsFiles) {
    const std::wstring target = target_with_content();
    std::vector<std::wstring> arguments = {L"console-event", target, L"1", L"0", L"3000", L"unwaitable"};
    process_result result = run_probe(arguments);
    EXPECT_EQ(result.out, "result 0\ntarget remains\nrun exit 3221225786\nchild exit 17\n");
    EXPECT_TRUE(path_exists(target + L"\\sub\\file.txt"));
    remove_tree(target);
}

// The main thread's wait: one that fails ends the run (status 2, one line)
// instead of going on to the clean-up as if the child had ended.
TEST(ChildWait, FailedWaitEndsTheRunWithoutCleanUp) {
    process_result result = run_probe({L"wait-unwaitable-child"});
    EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
    EXPECT_EQ(result.out.compare(0, 6, "child "), 0) << result.out;
    EXPECT_EQ(result.out.find("wait returned"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.compare(0, 43, "Error, couldn't wait for the child. ([Error"), 0) << result.err;
    const unsigned long child = strtoul(result.out.c_str() + 6, nullptr, 10);
    HANDLE sleeping = OpenProcess(PROCESS_TERMINATE, FALSE, child);
    if (sleeping != nullptr) {
        TerminateProcess(sleeping, 1);
        CloseHandle(sleeping);
    }
}

// A child whose first thread cannot be resumed would be waited for forever:
// the run ends at once with one line and status 2, the child ended.
TEST(ChildLaunch, ChildThatCannotBeResumedEndsTheRun) {
    process_result result = run_probe({L"--fault", L"resume", L"launch"});
    EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    const std::string expected_start = "Error, couldn't launch child ([Error 5] ";
    EXPECT_EQ(result.err.compare(0, expected_start.size(), expected_start), 0) << result.err;
}
