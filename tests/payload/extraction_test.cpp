// Extraction as the parent does it, run in the probe against a scratch target.
#include "tests/support/payload_maker.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace {

std::wstring write_payload(const std::wstring& directory, const std::vector<archive_entry>& entries) {
    const std::wstring path = directory + L"\\payload.bin";
    write_file(path, make_payload_of(entries));
    return path;
}

struct extraction {
    std::wstring target;
    process_result result;
};

// Extracts into <scratch>\target, which does not exist beforehand unless
// `prepare` makes it; with `fault`, the probe meets that system call fault.
template <typename Prepare>
extraction extract(const std::vector<archive_entry>& entries, Prepare prepare,
                   const std::vector<std::wstring>& extra = {}, const std::wstring& fault = L"") {
    const std::wstring scratch = make_scratch_directory(L"extract");
    const std::wstring target = scratch + L"\\target";
    prepare(target);
    std::vector<std::wstring> arguments;
    if (!fault.empty()) arguments = {L"--fault", fault};
    arguments.insert(arguments.end(), {L"extract", write_payload(scratch, entries), target});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return {target, run_probe(arguments)};
}

void nothing(const std::wstring&) {}

}  // namespace

TEST(Extraction, WritesEveryEntryWithItsDirectories) {
    const std::vector<archive_entry> entries = {
        {L"app.dll", "application"},
        {L"empty", ""},
        {L"one\\two\\three\\four\\deep.txt", "four levels down"},
        {L"one\\sibling.bin", filler(1)},
        {L"sizes\\32768", filler(32768, 3)},
        {L"sizes\\32769", filler(32769, 4)},
        {L"sizes\\65536", filler(65536, 5)},
        {L"sizes\\300000", filler(300000, 6)},  // across three windows of the decoder
        {L"\x65E5\x672C\\\xE9t\xE9.txt", "non-ASCII names"},
    };
    extraction run = extract(entries, nothing);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    for (const archive_entry& entry : entries) {
        const std::wstring path = run.target + L"\\" + entry.name;
        ASSERT_TRUE(path_exists(path)) << utf8(path);
        EXPECT_TRUE(read_file(path) == entry.data) << utf8(entry.name);
    }
    remove_tree(run.target);
}

TEST(Extraction, ReplacesAnExistingFile) {
    extraction run = extract({{L"app.dll", "new"}}, [](const std::wstring& target) {
        CreateDirectoryW(target.c_str(), nullptr);
        write_file(target + L"\\app.dll", "an older and longer content");
    });
    ASSERT_EQ(run.result.exit_code, 0u);
    EXPECT_EQ(read_file(run.target + L"\\app.dll"), "new");
    remove_tree(run.target);
}

TEST(Extraction, FileWhereADirectoryIsWanted) {
    struct row {
        const wchar_t* blocked;
        std::string shown;  // how the path's blocked part appears in the message
    };
    // The message is written in the ANSI code page; a path character that it
    // cannot hold ends the path there, but the line still ends as it should.
    const row rows[] = {{L"blocked", "blocked\\file.txt"}, {L"blk\x65E5", "blk"}};
    for (const row& r : rows) {
        const std::wstring blocked = r.blocked;
        extraction run =
            extract({{L"app.dll", "first"}, {blocked + L"\\file.txt", "x"}}, [&](const std::wstring& target) {
                CreateDirectoryW(target.c_str(), nullptr);
                write_file(target + L"\\" + blocked, "a file, not a directory");
            });
        EXPECT_EQ(run.result.err, "Error, failed to open '" + utf8(run.target) + "\\" + r.shown + "' for writing.\r\n");
        EXPECT_EQ(run.result.exit_code, 2u);
        EXPECT_EQ(read_file(run.target + L"\\app.dll"), "first") << "what was extracted stays";
        remove_tree(run.target);
    }
}

// What the system says of a write or a close is believed only in full: a
// short write is written again from where it stopped, and a write that
// takes nothing or a close that fails (buffered data lost on the way to the
// disk) ends the run instead of leaving a shortened file for the
// application to load.
TEST(Extraction, ShortWritesAreCompletedAndFailedWritesOrClosesStopTheRun) {
    struct row {
        const wchar_t* fault;
        unsigned long exit_code;
        std::string error_start;
    };
    const row rows[] = {
        {L"partial-write", 0, ""},
        {L"empty-write", 2, "Error, couldn't unpack file to target path. ([Error 29] "},
        {L"close", 2, "Error, couldn't unpack file to target path. ([Error 112] "},
    };
    const std::vector<archive_entry> entries = {{L"app.dll", filler(100000, 7)}, {L"data\\b.txt", "seven b"}};
    for (const row& r : rows) {
        extraction run = extract(entries, nothing, {}, r.fault);
        EXPECT_EQ(run.result.exit_code, r.exit_code) << utf8(r.fault) << ": " << run.result.err;
        EXPECT_EQ(run.result.err.compare(0, r.error_start.size(), r.error_start), 0) << utf8(r.fault) << ": " << run.result.err;
        if (r.exit_code == 0) {
            EXPECT_TRUE(read_file(run.target + L"\\app.dll") == entries[0].data) << utf8(r.fault);
            EXPECT_EQ(read_file(run.target + L"\\data\\b.txt"), entries[1].data) << utf8(r.fault);
        } else {
            EXPECT_EQ(run.result.out.find("extracted"), std::string::npos) << "stops at the first file: " << run.result.out;
        }
        remove_tree(run.target);
    }
}

// Entry sizes are 64-bit wherever the launcher runs. A declared size of
// 2^32 + 5 read into 32 bits would be 5: the five bytes that follow would
// make a whole entry and the end marker after them a clean end.
TEST(Extraction, SizesAboveFourGigabytesAreNotWrapped) {
    std::string archive = make_archive({{L"big.bin", "12345"}});
    const size_t size_field = (7 + 1) * 2;  // after the name and its terminator
    archive[size_field + 4] = 1;           // 2^32 + 5
    const std::wstring scratch = make_scratch_directory(L"extract");
    const std::wstring payload = scratch + L"\\payload.bin";
    write_file(payload, make_payload(make_frame(archive)));
    process_result result = run_probe({L"extract", payload, scratch + L"\\target"});
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\r\n");
    EXPECT_EQ(result.exit_code, 2u);
    remove_tree(scratch);
}

// Every entry is created relative to the held directory, never by its path:
// a folder above it renamed in the middle of the extraction, with a new
// folder put in its place, receives nothing. Windows refuses that rename
// while the directory is held, and every entry lands in it. Wine 8.0 allows
// the rename and resolves an open relative to a handle through the path the
// handle was opened by: there the next entry cannot be opened, and the run
// ends with its one line.
TEST(Extraction, EntriesFollowTheHeldDirectoryNotItsPath) {
    const std::vector<archive_entry> entries = {
        {L"app.dll", "1"}, {L"lib\\one.dll", "2"}, {L"lib\\two.dll", "3"}, {L"lib\\deeper\\x.txt", "4"}};
    for (const wchar_t* swap_after : {L"1", L"2"}) {
        extraction run = extract(entries, nothing, {swap_after});
        const std::wstring folder = run.target.substr(0, run.target.rfind(L'\\'));
        const bool moved = run.result.out.find("folder moved") != std::string::npos;
        ASSERT_TRUE(moved || run.result.out.find("folder held") != std::string::npos) << run.result.out;
        const std::wstring held = (moved ? folder + L".moved" : folder) + L"\\target";
        if (run.result.exit_code == 2u && moved) {
            EXPECT_EQ(run.result.err.rfind("Error, failed to open '", 0), 0u) << run.result.err;
        } else {
            EXPECT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
            for (const archive_entry& entry : entries) {
                EXPECT_TRUE(read_file(held + L"\\" + entry.name) == entry.data) << utf8(entry.name);
            }
        }
        if (moved) {
            EXPECT_FALSE(path_exists(run.target)) << "an entry was created by path, in the folder put in place";
            remove_tree(folder + L".moved");
        }
        remove_tree(folder);
    }
}

// Many directories, each met for two files in a row: each is made once and
// its handle serves the next file too.
TEST(Extraction, ManyDirectories) {
    std::vector<archive_entry> entries = {{L"app.dll", "application"}};
    for (int i = 0; i < 1100; i++) {
        const std::wstring directory = L"lib\\d" + std::to_wstring(i);
        entries.push_back({directory + L"\\a.txt", "a" + std::to_string(i)});
        entries.push_back({directory + L"\\b.txt", "b" + std::to_string(i)});
    }
    extraction run = extract(entries, nothing);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    for (int i : {0, 1022, 1023, 1024, 1099}) {
        const std::wstring directory = run.target + L"\\lib\\d" + std::to_wstring(i);
        EXPECT_EQ(read_file(directory + L"\\a.txt"), "a" + std::to_string(i));
        EXPECT_EQ(read_file(directory + L"\\b.txt"), "b" + std::to_string(i));
    }
}
