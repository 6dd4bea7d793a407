// The removal walk: paths past every length limit of the plain Win32 form,
// read-only entries, links that must not be followed, files still in use;
// and the clean-up's last step, the emptied directory's own removal.
#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "shutdown/cleanup.h"
#include "shutdown/remove_tree.h"
#include "tests/support/directory_links.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <string>
#include <vector>

namespace {

std::wstring long_form(const std::wstring& path) {
    return L"\\\\?\\" + path;
}

bool exists_long(const std::wstring& path) {
    return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void write_long(const std::wstring& path, const std::string& content, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << utf8(path) << " error " << GetLastError();
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

// Nests directories of 100-character names below `root` until the path of
// the deepest one is at least `length` characters; returns that path.
std::wstring make_deep_tree(const std::wstring& root, size_t length) {
    std::wstring path = root;
    CreateDirectoryW(long_form(path).c_str(), nullptr);
    while (path.size() < length) {
        path += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + path.size() % 26));
        EXPECT_TRUE(CreateDirectoryW(long_form(path).c_str(), nullptr)) << path.size() << " error " << GetLastError();
        write_long(path + L"\\file.txt", "content");
    }
    return path;
}

// A folder beside the tree that the removal must never touch.
std::wstring make_outside_folder(const std::wstring& scratch) {
    const std::wstring outside = scratch + L"\\outside";
    CreateDirectoryW(outside.c_str(), nullptr);
    write_file(outside + L"\\keep.txt", "must survive");
    CreateDirectoryW((outside + L"\\inner").c_str(), nullptr);
    write_file(outside + L"\\inner\\keep2.txt", "must survive too");
    return outside;
}

}  // namespace

TEST(RemoveTree, RemovesTreesPastEveryPathLengthLimit) {
    // Past MAX_PATH, past 1024 (the archive's name limit), and close to the
    // 4096 characters of the launcher's path buffers.
    for (size_t length : {300u, 1100u, 3900u}) {
        const std::wstring root = make_scratch_directory(L"deep") + L"\\tree";
        const std::wstring deepest = make_deep_tree(root, length);
        ASSERT_TRUE(exists_long(deepest + L"\\file.txt")) << length;
        EXPECT_TRUE(remove_tree(root.c_str())) << length;
        EXPECT_FALSE(exists_long(root)) << length;
    }
}

TEST(RemoveTree, ClearsReadOnlyFilesAndDirectories) {
    const std::wstring root = make_scratch_directory(L"readonly") + L"\\tree";
    CreateDirectoryW(root.c_str(), nullptr);
    write_long(root + L"\\top.txt", "read-only", FILE_ATTRIBUTE_READONLY);
    const std::wstring locked = root + L"\\locked";
    CreateDirectoryW(locked.c_str(), nullptr);
    write_long(locked + L"\\inner.txt", "read-only in a read-only directory", FILE_ATTRIBUTE_READONLY);
    // Wine 8.0 keeps no read-only attribute on directories; Windows does.
    SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
    const std::wstring deepest = make_deep_tree(root + L"\\deep", 400);
    write_long(deepest + L"\\last.txt", "read-only, deep", FILE_ATTRIBUTE_READONLY);

    EXPECT_TRUE(remove_tree(root.c_str()));
    EXPECT_FALSE(exists_long(root));
}

TEST(RemoveTree, RemovesALinkWithoutTouchingWhatItPointsAt) {
    const std::wstring scratch = make_scratch_directory(L"links");
    const std::wstring outside = make_outside_folder(scratch);

    const std::wstring root = scratch + L"\\tree";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
    write_file(root + L"\\sub\\file.txt", "goes");
    write_file(root + L"\\top.txt", "goes");
    const std::wstring link = root + L"\\sub\\link";
    const link_kind kind = make_junction(link, outside, L"../../outside");
    ASSERT_NE(kind, link_kind::none) << "no way to make a directory link here";
    ASSERT_EQ(read_file(link + L"\\keep.txt"), "must survive");

    const bool removed = remove_tree(root.c_str());

    EXPECT_EQ(read_file(outside + L"\\keep.txt"), "must survive");
    EXPECT_EQ(read_file(outside + L"\\inner\\keep2.txt"), "must survive too");
    EXPECT_FALSE(path_exists(root + L"\\top.txt"));
    EXPECT_FALSE(path_exists(root + L"\\sub\\file.txt"));
    if (kind == link_kind::junction) {
        EXPECT_TRUE(removed);
        EXPECT_FALSE(path_exists(root));
    } else {
        // Wine 8.0 removes no link at all (RemoveDirectoryW and a delete
        // disposition both act on the target): the link and the directories
        // above it stay, and the walk says so.
        EXPECT_FALSE(removed);
        EXPECT_TRUE(path_exists(link));
        run_process(L"Z:\\bin\\rm", L"rm link", {}, root + L"\\sub");
        for (int wait = 0; wait < 100 && path_exists(link); wait++) Sleep(50);
    }
}

// What stays keeps the launcher's record beside it at the top (a record of
// that name below the top is a file like any other): a later start's sweep
// removes only a directory that still says it is the launcher's.
TEST(RemoveTree, PassesOverAFileInUseAndRemovesTheRestButTheRecord) {
    const std::wstring root = make_scratch_directory(L"in_use") + L"\\tree";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\a").c_str(), nullptr);
    CreateDirectoryW((root + L"\\b").c_str(), nullptr);
    write_file(root + L"\\.onefile-record", "");
    write_file(root + L"\\a\\busy.dll", "open");
    write_file(root + L"\\b\\free.txt", "not open");
    write_file(root + L"\\b\\.onefile-record", "");
    write_file(root + L"\\free_top.txt", "not open");
    HANDLE busy = CreateFileW((root + L"\\a\\busy.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);

    for (int round = 0; round < 2; round++) {
        EXPECT_FALSE(remove_tree(root.c_str()));
        EXPECT_TRUE(path_exists(root + L"\\a\\busy.dll"));
        EXPECT_TRUE(path_exists(root + L"\\.onefile-record")) << "the record went before the rest";
        EXPECT_FALSE(path_exists(root + L"\\b"));
        EXPECT_FALSE(path_exists(root + L"\\free_top.txt"));
    }
    HANDLE held = CreateFileW(root.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(empty_tree_at(held));
    EXPECT_TRUE(path_exists(root + L"\\.onefile-record")) << "emptying took the record before the rest";

    CloseHandle(busy);
    EXPECT_TRUE(empty_tree_at(held));
    EXPECT_FALSE(path_exists(root + L"\\.onefile-record"));
    CloseHandle(held);
    EXPECT_TRUE(remove_tree(root.c_str()));
    EXPECT_FALSE(path_exists(root));
}

TEST(RemoveTree, NothingThereIsDoneAndAFileIsLeftAlone) {
    const std::wstring scratch = make_scratch_directory(L"not_a_tree");
    EXPECT_TRUE(remove_tree((scratch + L"\\missing").c_str()));
    write_file(scratch + L"\\plain.txt", "a file, not a directory");
    EXPECT_FALSE(remove_tree((scratch + L"\\plain.txt").c_str()));
    EXPECT_TRUE(path_exists(scratch + L"\\plain.txt"));
}

namespace {

// What the seam does: the first time the walk is about to open `swap_name`,
// that directory is moved out of the tree and a link to `swap_target` takes
// its name, as another process could do between the listing and the open.
std::wstring swap_folder, swap_name, swap_target, swap_moved_to;
link_kind swap_made = link_kind::none;

void swap_for_link(HANDLE, const wchar_t* name) {
    if (swap_made != link_kind::none || swap_name != name) return;
    const std::wstring path = swap_folder + L"\\" + name;
    if (!MoveFileExW(path.c_str(), swap_moved_to.c_str(), 0)) return;
    swap_made = make_junction(path, swap_target, L"../../outside");
}

enum class top_swap { none, directory, link };

struct emptied_top_swap {
    top_swap kind;
    std::wstring path, aside, outside;
    link_kind made;
};

emptied_top_swap top_swap_case;

void swap_emptied_top() {
    emptied_top_swap& swap = top_swap_case;
    if (swap.kind == top_swap::none || !MoveFileExW(swap.path.c_str(), swap.aside.c_str(), 0)) return;
    if (swap.kind == top_swap::directory) {
        CreateDirectoryW(swap.path.c_str(), nullptr);
        write_file(swap.path + L"\\keep.txt", "theirs");
        swap.made = link_kind::junction;
    } else {
        swap.made = make_junction(swap.path, swap.outside, L"outside");
    }
}

}  // namespace

// The worst moment: the walk has listed tree\sub as a real directory and is
// about to open it when sub becomes a link to a folder outside the tree. The
// walk must notice (Windows opens the link as itself; Wine 8 follows it, and
// there the file id differs from the listed one) and never enter it.
TEST(RemoveTree, ADirectorySwappedForALinkMidWalkIsNeverEntered) {
    const std::wstring scratch = make_scratch_directory(L"swap");
    const std::wstring outside = make_outside_folder(scratch);
    const std::wstring root = scratch + L"\\tree";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\level").c_str(), nullptr);
    CreateDirectoryW((root + L"\\level\\sub").c_str(), nullptr);
    write_file(root + L"\\level\\sub\\ours.txt", "ours");
    write_file(root + L"\\top.txt", "goes");

    swap_folder = root + L"\\level";
    swap_name = L"sub";
    swap_target = outside;
    swap_moved_to = scratch + L"\\moved_sub";
    swap_made = link_kind::none;
    remove_tree_before_open = swap_for_link;
    const bool removed = remove_tree(root.c_str());
    remove_tree_before_open = nullptr;

    ASSERT_NE(swap_made, link_kind::none) << "the seam made no link";
    EXPECT_FALSE(removed) << "the link was entered or removed as if it were the listed directory";
    EXPECT_EQ(read_file(outside + L"\\keep.txt"), "must survive");
    EXPECT_EQ(read_file(outside + L"\\inner\\keep2.txt"), "must survive too");
    EXPECT_EQ(read_file(swap_moved_to + L"\\ours.txt"), "ours");
    EXPECT_FALSE(path_exists(root + L"\\top.txt"));
    if (swap_made == link_kind::unix_symlink) {
        run_process(L"Z:\\bin\\rm", L"rm sub", {}, root + L"\\level");
        for (int wait = 0; wait < 100 && path_exists(root + L"\\level\\sub"); wait++) Sleep(50);
    }
}

// Removal through a handle: the directory goes with the handle's close, and
// a repeated walk on the same handle lists it again from its start.
TEST(RemoveTree, RemovesThroughTheHandleAndRepeatsFromTheStart) {
    const std::wstring root = make_scratch_directory(L"by_handle") + L"\\tree";
    CreateDirectoryW(root.c_str(), nullptr);
    write_file(root + L"\\busy.txt", "open");
    write_file(root + L"\\free.txt", "not open");
    HANDLE busy = CreateFileW((root + L"\\busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    DWORD error = 0;
    HANDLE held = open_directory_for_removal(root.c_str(), &error);
    ASSERT_NE(held, nullptr) << error;
    EXPECT_FALSE(remove_tree_at(held));
    EXPECT_FALSE(path_exists(root + L"\\free.txt"));
    CloseHandle(busy);
    EXPECT_TRUE(remove_tree_at(held));
    CloseHandle(held);
    EXPECT_FALSE(path_exists(root));
}

// A loaded DLL (and a file open without write sharing) marks its directory
// as in use; once unloaded and closed, nothing does.
TEST(RemoveTree, DirectoryInUseWhileADllIsLoadedFromIt) {
    const std::wstring folder = make_scratch_directory(L"in_use_probe");
    ASSERT_TRUE(CopyFileW((own_directory() + L"\\fixtures\\dependency\\dependency.dll").c_str(),
                          (folder + L"\\loaded.dll").c_str(), FALSE));
    write_file(folder + L"\\data.txt", "data");
    DWORD error = 0;
    HANDLE directory = open_directory_for_removal(folder.c_str(), &error);
    ASSERT_NE(directory, nullptr) << error;
    EXPECT_FALSE(directory_in_use(directory));

    HMODULE loaded = LoadLibraryW((folder + L"\\loaded.dll").c_str());
    ASSERT_NE(loaded, nullptr) << GetLastError();
    EXPECT_TRUE(directory_in_use(directory));
    FreeLibrary(loaded);
    EXPECT_FALSE(directory_in_use(directory));

    HANDLE open = CreateFileW((folder + L"\\data.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    EXPECT_TRUE(directory_in_use(directory));
    CloseHandle(open);
    EXPECT_FALSE(directory_in_use(directory));
    CloseHandle(directory);
}

// Once the held handle is closed, the emptied directory is opened again by
// its name in the held folder it was made in and removed only while it is
// the very directory that was held: what another process puts at that name
// in the moment between (a directory of its own, a link to a folder
// elsewhere) stays, and so does what the link points at.
TEST(Cleanup, TheEmptiedDirectoryGoesOnlyWhileItIsTheHeldOne) {
    for (top_swap kind : {top_swap::none, top_swap::directory, top_swap::link}) {
        const int label = static_cast<int>(kind);
        const std::wstring scratch = make_scratch_directory(L"emptied_top");
        const std::wstring target = scratch + L"\\run";
        CreateDirectoryW(target.c_str(), nullptr);
        write_file(target + L"\\ours.txt", "ours");
        top_swap_case = {kind, target, scratch + L"\\run.aside", make_outside_folder(scratch), link_kind::none};
        text_copy(target_dir, TARGET_DIR_CAPACITY, target.c_str());
        DWORD error = 0;
        target_dir_handle = open_directory_for_removal(target.c_str(), &error);
        ASSERT_NE(target_dir_handle, nullptr) << error;
        target_parent_handle = CreateFileW(scratch.c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(target_parent_handle, INVALID_HANDLE_VALUE);
        cleanup_enabled = true;
        cleanup_before_reopen_top = swap_emptied_top;
        cleanup_target();
        cleanup_before_reopen_top = nullptr;
        cleanup_enabled = false;
        CloseHandle(target_parent_handle);
        target_parent_handle = nullptr;

        EXPECT_FALSE(path_exists(scratch + L"\\run.aside\\ours.txt")) << label << ": the tree was not emptied";
        EXPECT_EQ(read_file(scratch + L"\\outside\\keep.txt"), "must survive") << label;
        EXPECT_EQ(read_file(scratch + L"\\outside\\inner\\keep2.txt"), "must survive too") << label;
        if (kind == top_swap::none) {
            EXPECT_FALSE(path_exists(target)) << "the held directory, emptied, stayed";
            continue;
        }
        ASSERT_NE(top_swap_case.made, link_kind::none) << label << ": the seam put nothing at the name";
        EXPECT_TRUE(path_exists(scratch + L"\\run.aside")) << label;
        if (kind == top_swap::directory) EXPECT_EQ(read_file(target + L"\\keep.txt"), "theirs");
        if (top_swap_case.made == link_kind::unix_symlink) {
            run_process(L"Z:\\bin\\rm", L"rm run", {}, scratch);
            for (int wait = 0; wait < 100 && path_exists(target); wait++) Sleep(50);
        }
    }
}
