// The sweep of dead parents' directories: only those with the owner that
// the system gives this process's own new directories, and the launcher's
// record inside.
#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "shutdown/leftover_sweep.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <string>

namespace {

std::wstring dead_process_id(started_process& ended) {
    ended = start_process(own_directory() + L"\\launcher_probe.exe", quoted(own_directory() + L"\\launcher_probe.exe") + L" sleep 0");
    WaitForSingleObject(static_cast<HANDLE>(ended.handle), INFINITE);
    return std::to_wstring(ended.id);
}

}  // namespace

// Wine reports one owner for every file, so the refusal shows only with
// another owner to compare with: SYSTEM's, which owns what an elevated
// service would leave, never this test's directories.
TEST(LeftoverSweep, LeavesAloneADirectoryWithAnotherOwner) {
    const std::wstring folder = make_scratch_directory(L"sweep_owner");
    started_process ended = {};
    const std::wstring dead = dead_process_id(ended);
    const std::wstring leftover = folder + L"\\onefile_" + dead + L"_012345_AbCdEfGh-_9";
    CreateDirectoryW(leftover.c_str(), nullptr);
    write_file(leftover + L"\\app.dll", "old");
    write_file(leftover + L"\\.onefile-record", "");
    text_copy(target_dir, TARGET_DIR_CAPACITY, (folder + L"\\onefile_1_000000_AAAAAAAAAAA").c_str());

    unsigned char system_sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system_sid;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &size));
    sweep_leftovers_owned_by(system_sid);
    EXPECT_EQ(read_file(leftover + L"\\app.dll"), "old") << "a directory of another owner was swept";

    // The owner the system gave a directory of our own: the leftover's.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                    nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    sweep_leftovers_owned_by(owner);
    LocalFree(descriptor);
    EXPECT_FALSE(path_exists(leftover)) << "our own leftover stayed";
    CloseHandle(static_cast<HANDLE>(ended.handle));
}

// The owner alone proves nothing: an elevated launcher's directories are
// owned by Administrators, and so is any admin-only folder that a user with
// the right to delete it could rename into the temporary folder under a dead
// run's name. Only the launcher's record inside, which nobody but an account
// that may write the directory can have put there, makes it the launcher's.
TEST(LeftoverSweep, LeavesAloneADirectoryWithoutTheLaunchersRecord) {
    const std::wstring folder = make_scratch_directory(L"sweep_record");
    started_process ended = {};
    const std::wstring dead = dead_process_id(ended);
    const std::wstring moved_in = folder + L"\\onefile_" + dead + L"_012345_AbCdEfGh-_9";
    CreateDirectoryW(moved_in.c_str(), nullptr);
    write_file(moved_in + L"\\precious.txt", "not the launcher's");
    // A record that is a directory, or in a subdirectory, is no record.
    CreateDirectoryW((moved_in + L"\\sub").c_str(), nullptr);
    write_file(moved_in + L"\\sub\\.onefile-record", "");
    text_copy(target_dir, TARGET_DIR_CAPACITY, (folder + L"\\onefile_1_000000_AAAAAAAAAAA").c_str());

    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                    nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    sweep_leftovers_owned_by(owner);
    EXPECT_EQ(read_file(moved_in + L"\\precious.txt"), "not the launcher's");
    CreateDirectoryW((moved_in + L"\\.onefile-record").c_str(), nullptr);
    sweep_leftovers_owned_by(owner);
    EXPECT_EQ(read_file(moved_in + L"\\precious.txt"), "not the launcher's");
    LocalFree(descriptor);
    CloseHandle(static_cast<HANDLE>(ended.handle));
}
