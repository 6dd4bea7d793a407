// The console control handler: which events clean up, when nothing may be
// deleted yet, and the grace a running child gets.
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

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
    const row rows[] = {
        {L"0", L"1", "result 0\ntarget gone\n"},     // Ctrl+C
        {L"1", L"1", "result 0\ntarget gone\n"},     // Ctrl+Break
        {L"2", L"1", "result 0\ntarget gone\n"},     // console closed
        {L"5", L"1", "result 0\ntarget gone\n"},     // log-off
        {L"6", L"1", "result 0\ntarget gone\n"},     // shutdown
        {L"3", L"1", "result 0\ntarget remains\n"},  // not a console control event
        {L"4", L"1", "result 0\ntarget remains\n"},
        {L"7", L"1", "result 0\ntarget remains\n"},
        {L"0", L"0", "result 0\ntarget remains\n"},  // before the directory was made
        // Someone else's directory at the target's path: the parent never
        // held it, so nothing removes it, whatever the flag says.
        {L"0", L"2", "result 0\ntarget remains\n"},
        {L"2", L"2", "result 0\ntarget remains\n"},
    };
    for (const row& r : rows) {
        const std::wstring target = target_with_content();
        process_result result = deliver(target, r.enabled, r.event);
        EXPECT_EQ(result.out, r.expected) << "event " << utf8(r.event) << ", enabled " << utf8(r.enabled);
        EXPECT_EQ(result.exit_code, 0u);
        remove_tree(target);
    }
}

TEST(ConsoleEvents, RunningChildGetsFiveSecondsThenIsTerminated) {
    const std::wstring target = target_with_content();
    // A child that ends within the grace period keeps its own exit code ...
    process_result quick = deliver(target, L"1", L"0", L"3500");
    EXPECT_EQ(quick.out, "result 0\ntarget gone\nchild exit 17\n");

    // ... one that would run on is terminated with exit code 0.
    const std::wstring second = target_with_content();
    process_result slow = deliver(second, L"1", L"0", L"20000");
    EXPECT_EQ(slow.out, "result 0\ntarget gone\nchild exit 0\n");
    remove_tree(target);
    remove_tree(second);
}
