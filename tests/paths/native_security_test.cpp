// The launcher asks ntdll what it used to ask advapi32; here advapi32, in the
// same process, says what the answers must be: the well-known SIDs, the
// user's SID as text, the descriptors the launcher builds, and the owner and
// DACL read from a handle.
#include "paths/native_security.h"
#include "paths/token_elevation.h"
#include "payload/cache/cache_lock.h"
#include "payload/target_directory.h"
#include "tests/support/own_token.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace {

std::string sid_string(PSID sid) {
    if (sid == nullptr) return "<no sid>";
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "<bad sid>";
    const std::string result = utf8(text);
    LocalFree(text);
    return result;
}

const SECURITY_INFORMATION every_part =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// The descriptor as SDDL text, its protection included.
std::string sddl(PSECURITY_DESCRIPTOR descriptor) {
    if (descriptor == nullptr) return "<no descriptor>";
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, every_part, &text,
                                                              nullptr)) {
        return "<unconvertible>";
    }
    const std::string result = utf8(text);
    LocalFree(text);
    return result;
}

// `text` made into a descriptor by advapi32, then back into text.
std::string advapi32_sddl(const std::wstring& text) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return "<unparsable>";
    }
    const std::string result = sddl(descriptor);
    LocalFree(descriptor);
    return result;
}

std::wstring token_owner_text() {
    const std::vector<unsigned char> owner = own_token_information(TokenOwner);
    wchar_t* text = nullptr;
    if (owner.empty() || !ConvertSidToStringSidW(reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner, &text)) {
        return L"<no owner>";
    }
    const std::wstring result = text;
    LocalFree(text);
    return result;
}

// The owner and the DACL (as text, null DACL included) that advapi32 reads
// from `object`, and the same read through read_owner_and_dacl.
struct owner_and_dacl {
    std::string owner;
    std::string dacl;
};

std::string dacl_sddl(PACL dacl) {
    SECURITY_DESCRIPTOR holder;
    InitializeSecurityDescriptor(&holder, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&holder, TRUE, dacl, FALSE);
    return sddl(&holder);
}

owner_and_dacl advapi32_read(HANDLE object, SE_OBJECT_TYPE type) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return {"<unreadable>", ""};
    }
    owner_and_dacl read = {sid_string(owner), dacl_sddl(dacl)};
    LocalFree(descriptor);
    return read;
}

owner_and_dacl native_read(HANDLE object, void* buffer, ULONG capacity) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    if (!read_owner_and_dacl(object, buffer, capacity, &owner, &dacl)) return {"<unreadable>", ""};
    return {sid_string(owner), dacl_sddl(dacl)};
}

HANDLE open_directory(const std::wstring& path) {
    return CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

TEST(NativeSecurity, WellKnownSidsAreTheSystemsOwn) {
    struct row {
        well_known_account account;
        WELL_KNOWN_SID_TYPE type;
    };
    const row rows[] = {
        {ACCOUNT_SYSTEM, WinLocalSystemSid},
        {ACCOUNT_ADMINISTRATORS, WinBuiltinAdministratorsSid},
        {ACCOUNT_OWNER_RIGHTS, WinCreatorOwnerRightsSid},
    };
    for (const row& r : rows) {
        unsigned char expected[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof expected;
        ASSERT_TRUE(CreateWellKnownSid(r.type, nullptr, expected, &size)) << r.type;
        unsigned char built[ACCOUNT_SID_CAPACITY];
        PSID sid = well_known_sid(r.account, built);
        EXPECT_EQ(sid_string(sid), sid_string(expected)) << r.type;
        EXPECT_TRUE(EqualSid(sid, expected)) << r.type;
    }
}

// The user's folder is named by this text: advapi32's text, within the
// capacity given, and nothing at all when it does not fit.
TEST(NativeSecurity, TheUsersSidAsTextIsAdvapi32s) {
    const std::vector<unsigned char> user = own_token_information(TokenUser);
    ASSERT_FALSE(user.empty());
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text));
    const std::wstring expected = text;
    LocalFree(text);

    alignas(8) unsigned char token_user[TOKEN_SID_CAPACITY];
    ASSERT_TRUE(NT_SUCCESS(read_own_token(TokenUser, token_user, sizeof token_user)));
    PSID sid = reinterpret_cast<TOKEN_USER*>(token_user)->User.Sid;
    struct row {
        size_t capacity;
        bool fits;
    };
    const row rows[] = {{expected.size() + 1, true}, {expected.size(), false}, {1, false}, {256, true}};
    for (const row& r : rows) {
        std::vector<wchar_t> buffer(r.capacity + 1, L'#');
        const NTSTATUS status = sid_text(sid, buffer.data(), r.capacity);
        EXPECT_EQ(NT_SUCCESS(status), r.fits) << r.capacity;
        EXPECT_EQ(utf8(buffer.data()), r.fits ? utf8(expected) : "") << r.capacity;
        EXPECT_EQ(buffer[r.capacity], L'#') << "written past the capacity " << r.capacity;
    }
}

// What an elevated start gives its lock, and what the target directory gets:
// as advapi32 makes them from their SDDL text.
TEST(NativeSecurity, TheLaunchersDescriptorsAreTheirSddl) {
    const std::wstring target_sddl = token_is_elevated()
                                         ? L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;RC;;;OW)"
                                         : L"D:P(A;OICI;FA;;;" + token_owner_text() + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    struct row {
        const char* label;
        SECURITY_DESCRIPTOR* built;
        std::wstring text;
    };
    const row rows[] = {
        {"cache lock", cache_lock_descriptor(), L"O:BAD:(A;;GA;;;SY)(A;;GA;;;BA)"},
        {"target directory", target_directory_descriptor(), target_sddl},
    };
    for (const row& r : rows) {
        EXPECT_EQ(sddl(r.built), advapi32_sddl(r.text)) << r.label;
    }
}

// The sweep, the cache lock and the trust checks read owners and DACLs
// through the handle: the same as advapi32 reads, for a directory with the
// launcher's DACL, a mutex with the lock's, and a mutex with no DACL at all.
TEST(NativeSecurity, OwnerAndDaclReadFromAHandleAreAdvapi32s) {
    const std::wstring scratch = make_scratch_directory(L"native_security");
    const std::wstring protected_path = scratch + L"\\protected";
    SECURITY_ATTRIBUTES protected_attributes = {sizeof protected_attributes, target_directory_descriptor(), FALSE};
    ASSERT_TRUE(CreateDirectoryW(protected_path.c_str(), &protected_attributes));
    SECURITY_ATTRIBUTES lock_attributes = {sizeof lock_attributes, cache_lock_descriptor(), FALSE};
    SECURITY_DESCRIPTOR open_descriptor;
    InitializeSecurityDescriptor(&open_descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&open_descriptor, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES open_attributes = {sizeof open_attributes, &open_descriptor, FALSE};
    struct row {
        const char* label;
        HANDLE object;
        SE_OBJECT_TYPE type;
    };
    const row rows[] = {
        {"directory", open_directory(protected_path), SE_FILE_OBJECT},
        {"lock", CreateMutexW(&lock_attributes, FALSE, nullptr), SE_KERNEL_OBJECT},
        {"null DACL", CreateMutexW(&open_attributes, FALSE, nullptr), SE_KERNEL_OBJECT},
    };
    alignas(8) static unsigned char buffer[OWNER_AND_DACL_DESCRIPTOR_CAPACITY];
    for (const row& r : rows) {
        EXPECT_TRUE(r.object != nullptr && r.object != INVALID_HANDLE_VALUE) << r.label;
        const owner_and_dacl expected = advapi32_read(r.object, r.type);
        EXPECT_NE(expected.owner, "<unreadable>") << r.label;
        const owner_and_dacl read = native_read(r.object, buffer, sizeof buffer);
        EXPECT_EQ(read.owner, expected.owner) << r.label;
        EXPECT_EQ(read.dacl, expected.dacl) << r.label;
        CloseHandle(r.object);
    }
}

// A buffer that cannot hold the whole descriptor gives no answer, never a
// partial one: the first capacity that reads at all reads everything.
TEST(NativeSecurity, ABufferTooSmallForTheDescriptorFailsClosed) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, cache_lock_descriptor(), FALSE};
    HANDLE lock = CreateMutexW(&attributes, FALSE, nullptr);
    ASSERT_NE(lock, nullptr);
    const owner_and_dacl expected = advapi32_read(lock, SE_KERNEL_OBJECT);
    alignas(8) unsigned char buffer[1024];
    ULONG capacity = 0;
    owner_and_dacl read = {"<unreadable>", ""};
    while (read.owner == "<unreadable>" && capacity < sizeof buffer) read = native_read(lock, buffer, ++capacity);
    EXPECT_GE(capacity, sizeof(SECURITY_DESCRIPTOR_RELATIVE)) << "read with a capacity too small for any descriptor";
    EXPECT_EQ(read.owner, expected.owner) << "capacity " << capacity;
    EXPECT_EQ(read.dacl, expected.dacl) << "capacity " << capacity;
    CloseHandle(lock);
}
