/*
 * Makes directory links for tests and later points them at another folder. make_junction tries to
 * turn an empty directory into a mount point and, where the system refuses, has ln make a symbolic
 * link instead; the link_kind it returns says which one exists. repoint_link needs that kind to
 * replace the link by the same means, then polls the resolved path, so true means the new target
 * is already in effect.
 */
#include "tests/support/directory_links.h"

#include "tests/support/process_runner.h"

#include <windows.h>
#include <winioctl.h>

#include <string.h>

#include <vector>

link_kind make_junction(const std::wstring& link, const std::wstring& target, const std::wstring& unix_target) {
    CreateDirectoryW(link.c_str(), nullptr);
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return link_kind::none;
    // REPARSE_DATA_BUFFER of a mount point: tag, sizes, then the NT path and
    // the printed path, each with its terminator.
    const std::wstring nt_target = L"\\??\\" + target;
    const size_t names = (nt_target.size() + 1 + target.size() + 1) * sizeof(wchar_t);
    // For the target C:\a the NT path has 8 characters, so names is (9 + 5) * 2 = 28 and the
    // buffer 44 bytes. The fields then hold 36, 0, 16, 18 and 8, and the printed path starts at
    // byte 34. Lengths leave out the terminators, while offsets count them and run from byte 16.
    std::vector<unsigned char> data(16 + names);
    auto put16 = [&](size_t offset, size_t value) {
        data[offset] = static_cast<unsigned char>(value);
        data[offset + 1] = static_cast<unsigned char>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(&data[0], &tag, 4);
    put16(4, data.size() - 8);
    put16(8, 0);
    put16(10, nt_target.size() * sizeof(wchar_t));
    put16(12, (nt_target.size() + 1) * sizeof(wchar_t));
    put16(14, target.size() * sizeof(wchar_t));
    memcpy(&data[16], nt_target.c_str(), (nt_target.size() + 1) * sizeof(wchar_t));
    memcpy(&data[16 + (nt_target.size() + 1) * sizeof(wchar_t)], target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                      nullptr, 0, &returned, nullptr);
    // The handle shares nothing, so the directory can't be removed while it is open.
    CloseHandle(handle);
    if (made) return link_kind::junction;
    // With the directory still there, ln would put its link inside it.
    RemoveDirectoryW(link.c_str());
    const std::wstring folder = link.substr(0, link.rfind(L'\\'));
    const std::wstring name = link.substr(link.rfind(L'\\') + 1);
    run_process(L"Z:\\bin\\ln", L"ln -s " + quoted(unix_target) + L" " + quoted(name), {}, folder);
    // Wine signals a Unix program's end before the program has finished.
    for (int wait = 0; wait < 100 && GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; wait++) Sleep(50);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the reparse bit alone would pass for a missing
    // link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
               ? link_kind::unix_symlink
               : link_kind::none;
}

// The link's target, as the system resolves it now; empty when it cannot.
static std::wstring link_target(const std::wstring& link) {
    HANDLE folder = CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return L"";
    wchar_t path[4096] = {};
    const DWORD length = GetFinalPathNameByHandleW(folder, path, 4096, 0);
    CloseHandle(folder);
    // A length of 4096 or more means the path didn't fit.
    return length > 0 && length < 4096 ? std::wstring(path) : L"";
}

bool repoint_link(const std::wstring& link, link_kind kind, const std::wstring& name) {
    const std::wstring folder = link.substr(0, link.rfind(L'\\'));
    if (kind == link_kind::junction) {
        RemoveDirectoryW(link.c_str());
        make_junction(link, folder + L"\\" + name, name);
    } else {
        // Without -n, ln would follow the old link and create the new one inside its target.
        run_process(L"Z:\\bin\\ln", L"ln -sfn " + name + L" " + link.substr(link.rfind(L'\\') + 1), {}, folder);
    }
    // The leading backslash keeps a target named "ab" from matching the name "b".
    const std::wstring ending = L"\\" + name;
    for (int wait = 0; wait < 200; wait++) {
        const std::wstring now = link_target(link);
        if (now.size() >= ending.size() && now.compare(now.size() - ending.size(), ending.size(), ending) == 0) return true;
        Sleep(5);
    }
    return false;
}
