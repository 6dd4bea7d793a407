// The top of the target directory: a protected DACL of its own, and never a
// directory that existed before.
#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "paths/token_elevation.h"
#include "payload/target_directory.h"
#include "tests/support/own_token.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "<bad sid>";
    std::string result = utf8(text);
    LocalFree(text);
    return result;
}

// "protected" or "inheriting", then "SID MASK TYPE FLAGS" for each ACE, sorted.
std::vector<std::string> dacl_entries(PSECURITY_DESCRIPTOR descriptor) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::vector<std::string> aces;
    for (DWORD i = 0; present && dacl != nullptr && i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&ace));
        char line[64];
        snprintf(line, sizeof line, " %lx %x %x", ace->Mask, ace->Header.AceType, ace->Header.AceFlags);
        aces.push_back(sid_text(&ace->SidStart) + line);
    }
    std::sort(aces.begin(), aces.end());
    aces.insert(aces.begin(), (control & SE_DACL_PROTECTED) ? "protected" : "inheriting");
    return aces;
}

std::vector<std::string> dacl_on_disk(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return {"unreadable"};
    }
    std::vector<std::string> entries = dacl_entries(descriptor);
    LocalFree(descriptor);
    return entries;
}

std::string token_owner() {
    std::vector<unsigned char> owner = own_token_information(TokenOwner);
    return owner.empty() ? "<no owner>" : sid_text(reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner);
}

// Full access (FILE_ALL_ACCESS), allowed, for the given ACE flags; for the
// token's owner unelevated, and elevated OWNER RIGHTS reading only.
std::vector<std::string> expected_dacl(const char* protection, unsigned flags) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, " 1f01ff 0 %x", flags);
    char read_only[32];
    snprintf(read_only, sizeof read_only, " 20000 0 %x", flags);
    std::vector<std::string> aces = {token_is_elevated() ? std::string("S-1-3-4") + read_only : token_owner() + suffix,
                                     std::string("S-1-5-18") + suffix, std::string("S-1-5-32-544") + suffix};
    std::sort(aces.begin(), aces.end());
    aces.insert(aces.begin(), protection);
    return aces;
}

}  // namespace

// What the directory is created with, as the launcher builds it for each
// elevation (Wine runs every process elevated; the probe is told which).
// Unelevated: full access for the token's owner, SYSTEM and Administrators.
// Elevated: never the token's owner, which may be the user's own account
// (the "object creator" owner policy): Administrators own the top, SYSTEM
// and Administrators have full access, and OWNER RIGHTS leaves the owner of
// anything below only reading the permissions. Either way passed on to
// files (OI) and directories (CI) below, and nothing taken from the
// temporary folder (protected).
TEST(TargetDirectory, DescriptorGrantsTheUserNothingWhenElevated) {
    const process_result unelevated = run_probe({L"--fault", L"unelevated", L"descriptor"});
    EXPECT_EQ(unelevated.out, "owner none\nprotected\n" + token_owner() +
                                  " 1f01ff 0 3\nS-1-5-18 1f01ff 0 3\nS-1-5-32-544 1f01ff 0 3\n")
        << unelevated.err;
    const process_result elevated = run_probe({L"--fault", L"elevated", L"descriptor"});
    EXPECT_EQ(elevated.out, "owner S-1-5-32-544\nprotected\nS-1-5-18 1f01ff 0 3\n"
                            "S-1-5-32-544 1f01ff 0 3\nS-1-3-4 20000 0 3\n")
        << elevated.err;
}

// Read back from disk. Wine 8 neither stores a descriptor given to
// CreateDirectoryW nor enforces one: it makes one up from the Unix mode
// bits. Where a descriptor given at creation does not come back, this test
// is skipped; on Windows it shows the directory and an extracted file.
TEST(TargetDirectory, CreatedDirectoryReadsBackProtected) {
    const std::wstring folder = make_scratch_directory(L"dacl");
    SECURITY_ATTRIBUTES control = {sizeof control, target_directory_descriptor(), FALSE};
    CreateDirectoryW((folder + L"\\control").c_str(), &control);
    if (dacl_on_disk(folder + L"\\control") != expected_dacl("protected", 0x3)) {
        remove_tree(folder);
        GTEST_SKIP() << "this system does not keep a descriptor given at creation";
    }
    text_copy(target_dir, TARGET_DIR_CAPACITY, (folder + L"\\onefile_1_000000_AAAAAAAAAAA").c_str());
    create_target_directory();
    EXPECT_EQ(dacl_on_disk(target_dir), expected_dacl("protected", 0x3));
    write_file(std::wstring(target_dir) + L"\\app.dll", "x");
    EXPECT_EQ(dacl_on_disk(std::wstring(target_dir) + L"\\app.dll"),
              expected_dacl("inheriting", INHERITED_ACE));
    process_result run = run_process(own_directory() + L"\\e2e\\watch_app.exe", L"watch_app.exe");
    EXPECT_NE(run.out.find("dacl=[protected]\n"), std::string::npos) << run.out << run.err;
    remove_tree(folder);
}

// A top directory that exists already is never extracted into: whoever made
// it may have planted files there. The run ends with a report instead.
TEST(TargetDirectory, ExistingDirectoryIsRefused) {
    const std::wstring target = make_scratch_directory(L"existing") + L"\\onefile_1_000000_BBBBBBBBBBB";
    CreateDirectoryW(target.c_str(), nullptr);
    write_file(target + L"\\app.dll", "planted");
    process_result refused = run_probe({L"create-target", target});
    EXPECT_EQ(refused.exit_code, 2u);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Error, target directory '" + utf8(target) + "' already exists.\r\n");
    EXPECT_EQ(read_file(target + L"\\app.dll"), "planted");
}
