// What an elevated start must not take from the same user's unelevated
// processes, which can write the executable's folder, the temporary folder
// and the session's named objects: a DLL they put where the application
// looks by plain name, a directory or lock they made first, a link above
// the directory the run uses, a directory of theirs to have emptied.
#include "tests/support/launcher_runs.h"
#include "tests/support/own_token.h"
#include "tests/support/private_temp_fixture.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>
#include <stdio.h>

#include <string>

namespace {

std::wstring e2e(const wchar_t* exe) {
    return own_directory() + L"\\e2e\\" + exe;
}

std::wstring fixture(const wchar_t* name) {
    return own_directory() + L"\\fixtures\\" + name;
}

bool copy(const std::wstring& from, const std::wstring& to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE /* bFailIfExists */) != 0;
}

class ElevatedStart : public private_temp_fixture {
protected:
    void SetUp() override {
        private_temp_fixture::SetUp();
        planted_ran = make_scratch_directory(L"marks") + L"\\planted_ran";
    }
    void TearDown() override {
        EXPECT_FALSE(path_exists(planted_ran)) << "a planted DLL ran";
        private_temp_fixture::TearDown();
    }
    std::wstring planted_ran;
};

}  // namespace

// The application's own loads by plain name search the target directory and
// System32 only: a DLL of that name in the executable's folder, the current
// directory or a folder on PATH is never loaded, and a packed DLL is found
// even when one of its name lies beside the executable.
TEST_F(ElevatedStart, PlainNameLoadsStayOutOfTheExecutablesFolder) {
    const std::wstring folder = make_scratch_directory(L"downloads");
    const std::wstring current = make_scratch_directory(L"current");
    const std::wstring on_path = make_scratch_directory(L"on_path");
    const std::wstring exe = folder + L"\\plain_load_app.exe";
    const std::wstring planted = fixture(L"planted\\planted.dll");
    ASSERT_TRUE(copy(e2e(L"plain_load_app.exe"), exe));
    for (const std::wstring& place : {folder, current, on_path}) ASSERT_TRUE(copy(planted, place + L"\\planted.dll"));
    ASSERT_TRUE(copy(planted, folder + L"\\packed_plugin.dll"));
    wchar_t path[32768];
    const DWORD length = GetEnvironmentVariableW(L"PATH", path, 32768);
    const environment_changes changes = {{L"ONEFILE_TEST_PLANTED_RAN", planted_ran},
                                         {L"PATH", on_path + L";" + std::wstring(path, length)}};

    const process_result refused = run_process(exe, quoted(exe) + L" --load planted.dll", changes, current);
    EXPECT_EQ(refused.exit_code, 0u) << refused.out << refused.err;
    EXPECT_EQ(reported(refused.out, "loaded"), "failed 126") << refused.out;

    const process_result packed = run_process(exe, quoted(exe) + L" --load packed_plugin.dll", changes, current);
    EXPECT_EQ(packed.exit_code, 0u) << packed.out << packed.err;
    const std::string dll_path = reported(packed.out, "dll_path");
    const std::string files_folder = dll_path.substr(0, dll_path.rfind('\\'));
    EXPECT_EQ(reported(packed.out, "loaded"), files_folder + "\\packed_plugin.dll") << packed.out;
}

// The launcher's own loads by plain name (here one that a test image of the
// launcher makes right after its first step, as its system libraries would)
// search System32 only, in both roles: a DLL of that name beside the
// executable is never loaded, while the same DLL in System32 is.
TEST_F(ElevatedStart, TheLaunchersOwnLoadsStayOutOfTheExecutablesFolder) {
    const std::wstring folder = make_scratch_directory(L"downloads");
    const std::wstring exe = folder + L"\\planted_load_app.exe";
    const std::wstring planted = fixture(L"planted\\planted.dll");
    ASSERT_TRUE(copy(e2e(L"planted_load_app.exe"), exe));
    ASSERT_TRUE(copy(planted, folder + L"\\onefile_planted.dll"));
    const environment_changes changes = {{L"ONEFILE_TEST_PLANTED_RAN", planted_ran}};
    const process_result beside = run_process(exe, quoted(exe) + L" --exit 6", changes);
    EXPECT_EQ(beside.exit_code, 6u) << beside.out << beside.err;
    EXPECT_FALSE(path_exists(planted_ran)) << "the DLL beside the executable was loaded";

    // The same load finds the DLL in System32: the load is made, by plain name.
    wchar_t system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring in_system = std::wstring(system) + L"\\onefile_planted.dll";
    ASSERT_TRUE(copy(planted, in_system));
    const process_result from_system = run_process(exe, quoted(exe) + L" --exit 6", changes);
    DeleteFileW(in_system.c_str());
    EXPECT_EQ(from_system.exit_code, 6u) << from_system.out << from_system.err;
    EXPECT_TRUE(path_exists(planted_ran)) << "the load by plain name was never made";
    DeleteFileW(planted_ran.c_str());
}

namespace {

// The lock's name as launchers before this one made it, and as any process
// of the session can make it first: "Local\onefile_cache_" and FNV-1a over
// the final path in upper case.
std::wstring old_style_lock_name(const std::wstring& final_dir) {
    unsigned long long hash = 14695981039346656037ull;
    for (wchar_t c : final_dir) {
        const wchar_t upper = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
        hash = (hash ^ static_cast<unsigned short>(upper)) * 1099511628211ull;
    }
    wchar_t name[64];
    swprintf(name, 64, L"Local\\onefile_cache_%016llx", hash);
    return name;
}

// A mutex owned, as an unelevated process's objects are, by the user's own
// account (under Wine, whose processes all run elevated, named so), and
// held: the squatter's.
HANDLE squat(const std::wstring& name) {
    std::vector<unsigned char> user = own_token_information(TokenUser);
    if (user.empty()) return nullptr;
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&descriptor, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, FALSE);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);  // anyone may open it: no excuse to pass it over
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    return CreateMutexW(&attributes, TRUE /* bInitialOwner */, name.c_str());
}

// A mutex that Administrators own and this process holds, as an elevated
// process of the user's could hold one for good, and an object-manager
// symbolic link at NAME pointing at it, which any process of the session
// can make: an open of NAME follows the link. Null link when none can be made.
extern "C" NTSTATUS NTAPI NtCreateSymbolicLinkObject(HANDLE* link, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                                                     UNICODE_STRING* target);

struct linked_mutex {
    HANDLE mutex;
    HANDLE link;
};

linked_mutex link_to_administrators_mutex(const std::wstring& name) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const std::wstring directory =
        session == 0 ? L"\\BaseNamedObjects\\" : L"\\Sessions\\" + std::to_wstring(session) + L"\\BaseNamedObjects\\";
    const std::wstring held = L"onefile_test_held_" + std::to_wstring(GetCurrentProcessId());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1,
                                                         &descriptor, nullptr);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    linked_mutex result = {CreateMutexW(&attributes, TRUE /* bInitialOwner */, (L"Local\\" + held).c_str()), nullptr};
    LocalFree(descriptor);
    std::wstring link_name = directory + name.substr(name.find(L'\\') + 1);
    std::wstring target = directory + held;
    UNICODE_STRING link_string = {static_cast<USHORT>(link_name.size() * 2), static_cast<USHORT>(link_name.size() * 2),
                                  &link_name[0]};
    UNICODE_STRING target_string = {static_cast<USHORT>(target.size() * 2), static_cast<USHORT>(target.size() * 2),
                                    &target[0]};
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &link_string, 0 /* Attributes */, nullptr /* RootDirectory */,
                               nullptr /* SecurityDescriptor */);
    if (NtCreateSymbolicLinkObject(&result.link, 0xF0001 /* SYMBOLIC_LINK_ALL_ACCESS */, &object, &target_string) != 0) {
        result.link = nullptr;
    }
    return result;
}

bool elevated() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return elevation.TokenIsElevated != 0;
}

}  // namespace

// A process that holds the cached mode's lock name before an elevated start
// comes, with a mutex of its own or with a link to a mutex that
// Administrators own and an elevated process holds: the start neither waits
// for it (a minute, before) nor gives up the cached directory, but works
// without a lock and runs from the directory.
TEST_F(ElevatedStart, ALockNameHeldByAnotherProcessIsPassedOver) {
    if (!elevated()) GTEST_SKIP() << "an unelevated start waits for the lock as before";
    const std::wstring final_dir = temp.own + L"\\cached\\app";
    const std::wstring name = old_style_lock_name(final_dir);
    for (const bool linked : {false, true}) {
        linked_mutex held = {nullptr, nullptr};
        if (linked) {
            held = link_to_administrators_mutex(name);
            ASSERT_NE(held.mutex, nullptr);
            ASSERT_NE(held.link, nullptr) << "no object-manager link could be made";
        } else {
            held.mutex = squat(name);
            ASSERT_NE(held.mutex, nullptr);
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the name was taken before the test";
        }
        for (int run = 0; run < 2; run++) {  // the first start extracts, the second uses what is there
            const std::wstring exe = e2e(L"cached_v1.exe");
            const process_result result = run_process(exe, quoted(exe) + L" --exit 5");
            EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
            EXPECT_EQ(reported(result.out, "dll_path"), utf8(final_dir + L"\\watch_app.dll"))
                << (linked ? "link: " : "own mutex: ") << result.out;
        }
        if (held.link != nullptr) CloseHandle(held.link);
        CloseHandle(held.mutex);
        remove_tree(temp.own + L"\\cached");
    }
}

// The cached mode's trust check, for each elevation: a directory that the
// user's own account may write is trusted unelevated and refused elevated;
// one that everyone may write is refused either way. Wine keeps no DACL
// (it derives one from the Unix mode, and counts the user as the owner of
// every file): there only the second shows.
TEST_F(ElevatedStart, ADirectoryTheUserMayWriteIsRefusedWhenElevated) {
    const std::wstring own = make_scratch_directory(L"users_own");
    EXPECT_EQ(run_probe({L"--fault", L"unelevated", L"trusted", own}).out, "trusted\n");
    if (!under_wine()) EXPECT_EQ(run_probe({L"--fault", L"elevated", L"trusted", own}).out, "refused\n");
    const std::wstring open = make_scratch_directory(L"everyones");
    let_everyone_write(open);
    EXPECT_EQ(run_probe({L"--fault", L"unelevated", L"trusted", open}).out, "refused\n");
    EXPECT_EQ(run_probe({L"--fault", L"elevated", L"trusted", open}).out, "refused\n");
}

namespace {

// A directory link at `link` to the sibling directory `target`. Wine 8.0
// stores no reparse points but shows a Unix symbolic link as one, and
// cannot make one: there /bin/ln does.
bool make_directory_link(const std::wstring& link, const std::wstring& target) {
    if (!under_wine()) {
        return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */);
    }
    const std::wstring folder = link.substr(0, link.rfind(L'\\'));
    run_process(L"Z:\\bin\\ln", L"ln -s " + quoted(target.substr(target.rfind(L'\\') + 1)) + L" " +
                                    quoted(link.substr(link.rfind(L'\\') + 1)), {}, folder);
    for (int wait = 0; wait < 100 && !path_exists(link); wait++) Sleep(50);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

// A temporary folder reached through a link: the child is told, and loads
// from, the directory's path with the link resolved, which no retargeting of
// the link can change while the parent holds the directory; the files were
// created in the directory the parent holds, and it is gone afterwards.
TEST_F(ElevatedStart, TheChildLoadsFromThePathNoLinkCanRedirect) {
    const std::wstring folder = make_scratch_directory(L"linked");
    const std::wstring real = folder + L"\\real";
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((real + L"\\tmp").c_str(), nullptr));
    if (!make_directory_link(folder + L"\\link", real)) GTEST_SKIP() << "no directory link can be made here";
    const std::wstring linked_temp = folder + L"\\link\\tmp";
    const std::wstring exe = e2e(L"watch_app.exe");
    const process_result result =
        run_process(exe, quoted(exe) + L" --exit 3", {{L"TMP", linked_temp}, {L"TEMP", linked_temp}});
    EXPECT_EQ(result.exit_code, 3u) << result.out << result.err;
    const std::string expected_start = utf8(real + L"\\tmp\\onefile_");
    EXPECT_EQ(reported(result.out, "dll_path").compare(0, expected_start.size(), expected_start), 0) << result.out;
    EXPECT_EQ(onefile_directories(real + L"\\tmp").size(), 0u) << "the run left its directory";
}
