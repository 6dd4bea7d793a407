// What an application wrote beside its packed files moves into the new
// directory when a repair or an update replaces the old one: at its place,
// below packed folders too, never over a file the new build packs, links as
// themselves; what the record lists stays to go with the old directory, and
// an entry swapped for a link at the moment it is opened stays where it is.
#include "payload/cache/cache_record.h"
#include "payload/cache/unpacked_files.h"
#include "shutdown/remove_tree.h"
#include "tests/support/directory_links.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// A record listing `names`, as the launcher writes it last into a directory.
void write_record(const std::wstring& directory, const std::vector<std::wstring>& names) {
    std::vector<unsigned char> bytes(CACHE_RECORD_HEADER_SIZE + names.size() * CACHE_RECORD_ITEM_MAX + 16);
    const unsigned char identity[CACHE_IDENTITY_SIZE] = {};
    size_t used = cache_record_put_header(bytes.data(), identity, 0 /* template_key */, 0 /* last_use */);
    for (const std::wstring& name : names) used += cache_record_put_entry(bytes.data() + used, name.c_str(), 1);
    used += cache_record_put_end(bytes.data() + used, names.size());
    write_file(directory + L"\\.onefile-record", std::string(bytes.begin(), bytes.begin() + used));
}

HANDLE open_directory(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE | DELETE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

void carry(const std::wstring& old_dir, const std::wstring& new_dir) {
    HANDLE old_handle = open_directory(old_dir);
    HANDLE new_handle = open_directory(new_dir);
    ASSERT_NE(old_handle, INVALID_HANDLE_VALUE);
    ASSERT_NE(new_handle, INVALID_HANDLE_VALUE);
    carry_unpacked_files(old_handle, new_handle);
    CloseHandle(old_handle);
    CloseHandle(new_handle);
}

bool is_link(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A link made by /bin/ln is Wine's to show, not to remove.
void remove_link(const std::wstring& path, link_kind kind) {
    if (kind != link_kind::unix_symlink) {
        RemoveDirectoryW(path.c_str());
        return;
    }
    run_process(L"Z:\\bin\\rm", L"rm -f " + quoted(path.substr(path.rfind(L'\\') + 1)), {},
                path.substr(0, path.rfind(L'\\')));
    for (int wait = 0; wait < 100 && is_link(path); wait++) Sleep(50);
}

struct carried_trees {
    std::wstring scratch, old_dir, new_dir, outside;
};

// The old build packed app.exe, SUB\a.txt (the record's case, not the
// folder's), gone\x.txt and settings.ini's name is the new build's alone.
carried_trees make_trees(const wchar_t* label) {
    carried_trees trees;
    trees.scratch = make_scratch_directory(label);
    trees.old_dir = trees.scratch + L"\\old";
    trees.new_dir = trees.scratch + L"\\new";
    trees.outside = trees.scratch + L"\\outside";
    for (const std::wstring& folder : {trees.old_dir, trees.old_dir + L"\\sub", trees.old_dir + L"\\gone",
                                       trees.old_dir + L"\\mine", trees.new_dir, trees.new_dir + L"\\sub",
                                       trees.outside}) {
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    write_file(trees.old_dir + L"\\app.exe", "old app");
    write_file(trees.old_dir + L"\\sub\\a.txt", "old a, grown by the application");
    write_file(trees.old_dir + L"\\sub\\user.txt", "the user's, below a packed folder");
    write_file(trees.old_dir + L"\\gone\\x.txt", "packed by the old build only");
    write_file(trees.old_dir + L"\\gone\\kept.txt", "the user's, in a folder the new build drops");
    write_file(trees.old_dir + L"\\settings.ini", "the user's, under a name the new build packs");
    write_file(trees.old_dir + L"\\mine\\notes.txt", "a folder of the user's own");
    write_record(trees.old_dir, {L"app.exe", L"SUB\\A.TXT", L"gone\\x.txt"});
    write_file(trees.new_dir + L"\\app.exe", "new app");
    write_file(trees.new_dir + L"\\sub\\a.txt", "new a");
    write_file(trees.new_dir + L"\\settings.ini", "the new build's default");
    write_file(trees.outside + L"\\keep.txt", "outside the directory");
    return trees;
}

// The seam's swap: the old directory's "mine" becomes a link to the folder
// outside just before the carry opens it.
std::wstring swap_folder, swap_moved_to, swap_target;
link_kind swap_made = link_kind::none;

void swap_mine_for_link(HANDLE, const wchar_t* name) {
    if (swap_made != link_kind::none || wcsncmp(name, L"mine", 4) != 0) return;
    const std::wstring path = swap_folder + L"\\mine";
    if (!MoveFileExW(path.c_str(), swap_moved_to.c_str(), 0)) return;
    swap_made = make_junction(path, swap_target, L"../outside");
}

}  // namespace

TEST(UnpackedFiles, WhatTheApplicationWroteMovesAndThePackedFilesStay) {
    const carried_trees trees = make_trees(L"carried");
    const link_kind link = make_junction(trees.old_dir + L"\\linked", trees.outside, L"../outside");
    ASSERT_NE(link, link_kind::none);
    carry(trees.old_dir, trees.new_dir);

    EXPECT_EQ(read_file(trees.new_dir + L"\\sub\\user.txt"), "the user's, below a packed folder");
    EXPECT_EQ(read_file(trees.new_dir + L"\\gone\\kept.txt"), "the user's, in a folder the new build drops");
    EXPECT_FALSE(path_exists(trees.new_dir + L"\\gone\\x.txt")) << "a file the old build packed came along";
    EXPECT_EQ(read_file(trees.new_dir + L"\\mine\\notes.txt"), "a folder of the user's own");
    EXPECT_EQ(read_file(trees.new_dir + L"\\settings.ini"), "the new build's default");
    EXPECT_EQ(read_file(trees.new_dir + L"\\app.exe"), "new app");
    EXPECT_EQ(read_file(trees.new_dir + L"\\sub\\a.txt"), "new a");
    EXPECT_FALSE(path_exists(trees.new_dir + L"\\.onefile-record")) << "the old record came along";
    // The link moved as a link, and what it points at stayed where it was.
    // Wine (8.0) opens a Unix symbolic link as its target, so the carry
    // cannot hold it as itself: it stays with the old directory.
    const std::wstring link_now = link == link_kind::junction ? trees.new_dir : trees.old_dir;
    EXPECT_TRUE(is_link(link_now + L"\\linked"));
    EXPECT_FALSE(path_exists(trees.new_dir + L"\\keep.txt"));
    EXPECT_EQ(read_file(trees.outside + L"\\keep.txt"), "outside the directory");
    // What the record lists, and a file of the user's under a name the new
    // build packs, stay to go with the old directory.
    EXPECT_EQ(read_file(trees.old_dir + L"\\app.exe"), "old app");
    EXPECT_EQ(read_file(trees.old_dir + L"\\sub\\a.txt"), "old a, grown by the application");
    EXPECT_EQ(read_file(trees.old_dir + L"\\settings.ini"), "the user's, under a name the new build packs");

    remove_link(link_now + L"\\linked", link);
    remove_tree(trees.scratch);
}

// The worst moment: the carry has listed "mine" as the user's folder and is
// about to open it when it becomes a link to a folder outside. Nothing
// outside moves, and the user's folder, moved aside by the swapper, is whole.
TEST(UnpackedFiles, AnEntrySwappedForALinkMidCarryIsLeftAlone) {
    const carried_trees trees = make_trees(L"carried_swap");
    swap_folder = trees.old_dir;
    swap_moved_to = trees.scratch + L"\\moved_mine";
    swap_target = trees.outside;
    swap_made = link_kind::none;
    remove_tree_before_open = swap_mine_for_link;
    carry(trees.old_dir, trees.new_dir);
    remove_tree_before_open = nullptr;

    ASSERT_NE(swap_made, link_kind::none) << "the seam made no link";
    EXPECT_FALSE(path_exists(trees.new_dir + L"\\mine")) << "the swapped entry was carried";
    EXPECT_FALSE(path_exists(trees.new_dir + L"\\keep.txt"));
    EXPECT_EQ(read_file(trees.outside + L"\\keep.txt"), "outside the directory");
    EXPECT_EQ(read_file(swap_moved_to + L"\\notes.txt"), "a folder of the user's own");
    EXPECT_EQ(read_file(trees.new_dir + L"\\sub\\user.txt"), "the user's, below a packed folder");

    remove_link(trees.old_dir + L"\\mine", swap_made);
    remove_tree(trees.scratch);
}
