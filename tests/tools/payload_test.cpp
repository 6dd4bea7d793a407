// `onefile payload`: what it stores, in which order and under which names,
// and the exact layout around the zstd frame, read back with the system's
// libzstd rather than with onefile.
#include "tests/tools/onefile_harness.h"

#include <algorithm>
#include <fstream>

namespace {

// Each test gets its own scratch directory from ScratchTest, builds inputs there with app() and
// tree(), and passes their paths to make(). The decoded result is then compared with what the test
// itself wrote to disk, so the expected values do not come from onefile.
class Payload : public ScratchTest {
protected:
    // Runs `onefile payload ARGS -o OUT` and decodes what it wrote.
    decoded_payload make(std::vector<std::string> args) {
        const fs::path out = out_dir() / "app.payload";
        args.insert(args.begin(), "payload");
        // The output option goes after whatever the caller gave, so a test passes only its inputs
        // and options such as --level.
        args.insert(args.end(), {"-o", out.string()});
        const run_result result = run_onefile(args);
        EXPECT_TRUE(succeeded(result));
        decoded_payload payload;
        // ASSERT macros need a function returning void, so a failed run is reported through EXPECT
        // and the fault field instead. The payload then has no entries, which is why callers check
        // the entry count before indexing.
        if (result.status != 0) {
            payload.fault = "onefile failed";
            return payload;
        }
        // Comparing the whole directory also catches a temporary file left beside the payload.
        EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{"app.payload"}) << "only the payload may be written";
        payload = decode_payload(read_file(out));
        EXPECT_EQ(payload.fault, "");
        return payload;
    }

    // Keeps the stored order, so comparing with a list checks order and duplicates as well as the
    // names.
    static std::vector<std::string> names(const decoded_payload& payload) {
        std::vector<std::string> found;
        for (const archive_item& entry : payload.entries) found.push_back(entry.name);
        return found;
    }
};

// The app is called zz_app.dll because plain sorting would put it last; only a rule that puts the
// app first gives the expected list. Among the files, the byte after "a" decides: '.' (2E), '0'
// (30), '\' (5C), '_' (5F), hence a.txt, a0, a\c\deep.bin, a\x, a_b.
TEST_F(Payload, AppComesFirstThenFilesSortedOrdinallyByStoredName) {
    // '/' sorts before '0' but '\' after it; 'B' before 'a' only when case counts;
    // a directory walk visits "a/" as a whole. Each wrong rule moves some entry.
    const fs::path files = tree("files", {{"b.txt", "bee"},
                                          {"a0", "zero"},
                                          {"a.txt", ""},
                                          {"a/x", "inside"},
                                          {"a/c/deep.bin", filler(70000, 3)},
                                          {"a_b", "underscore"},
                                          {"B", "upper"}});
    // Directories without files must leave no entry: the expected list below has none for these
    // two.
    fs::create_directories(files / "empty" / "nested");
    const decoded_payload payload = make({app("zz_app.dll").string(), files.string()});
    const std::vector<std::string> expected = {"zz_app.dll", "B",   "a.txt", "a0", "a\\c\\deep.bin",
                                               "a\\x",       "a_b", "b.txt"};
    EXPECT_EQ(names(payload), expected);
    const std::map<std::string, std::string> on_disk = files_below(files);
    for (const archive_item& entry : payload.entries) {
        std::string path = entry.name;
        // Stored names use '\' while files_below() keys use '/', so the name is turned back before
        // the lookup. A stored name that is not on disk makes at() throw, which fails the test.
        std::replace(path.begin(), path.end(), '\\', '/');
        const std::string want = entry.name == "zz_app.dll" ? read_file(fixture("app_x86.dll")) : on_disk.at(path);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole binary contents,
        // as EXPECT_EQ would.
        EXPECT_TRUE(entry.data == want) << entry.name << " is stored with different bytes";
    }
}

TEST_F(Payload, ContentsAreStoredByteForByte) {
    // All 256 values, including NUL, CR and LF, so any text-mode translation or stop at a zero
    // byte would show.
    std::string every_byte;
    for (int i = 0; i < 256; i++) every_byte.push_back(static_cast<char>(i));
    // Larger than any stream buffer and of an odd length; one that looks like a payload itself.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"big.bin", filler(3 * 1024 * 1024 + 7, 11)},
        {"bytes.bin", every_byte + every_byte},
        {"empty.txt", ""},
        {"lookalike.bin", std::string("VQJ\x28\xB5\x2F\xFD\0\0\0\0\0", 12) + filler(100, 5)},
    };
    const decoded_payload payload = make({app().string(), tree("files", inputs).string()});
    ASSERT_EQ(payload.entries.size(), 1 + inputs.size());
    EXPECT_TRUE(payload.entries[0].data == read_file(fixture("app_x86.dll")));
    // Entry 0 is the app, so input i is entry i + 1. This works only while the inputs are listed
    // in sorted order; a new one must be put in its sorted place.
    for (size_t i = 0; i < inputs.size(); i++) {
        EXPECT_EQ(payload.entries[i + 1].name, inputs[i].first);
        EXPECT_EQ(payload.entries[i + 1].data.size(), inputs[i].second.size()) << inputs[i].first;
        EXPECT_TRUE(payload.entries[i + 1].data == inputs[i].second) << inputs[i].first;
    }
}

TEST_F(Payload, WithoutDirOnlyTheAppIsStored) {
    // Lies beside the app in the scratch directory, so storing the app's surroundings unasked
    // would be noticed.
    tree("unrelated", {{"x.txt", "not asked for"}});
    const decoded_payload payload = make({app("solo.dll").string()});
    EXPECT_EQ(names(payload), std::vector<std::string>{"solo.dll"});
}

TEST_F(Payload, AppFoundAtTopOfDirIsStoredOnce) {
    const fs::path files = tree("files", {{"readme.txt", "hello"}});
    copy_to(fixture("app_x86.dll"), files / "app.dll");
    // Deeper down, even the very same file is just another file.
    fs::create_directories(files / "bin");
    // A hard link shares the app's file identity, so leaving out every file identical to the app
    // would wrongly drop bin\app.dll. Only the copy at the top of the directory may be merged with
    // the app.
    fs::create_hard_link(files / "app.dll", files / "bin" / "app.dll");
    // The app reached by another path: only its identity tells.
    const decoded_payload payload = make({(files / ".." / "files" / "app.dll").string(), files.string()});
    EXPECT_EQ(names(payload), (std::vector<std::string>{"app.dll", "bin\\app.dll", "readme.txt"}));
}

TEST_F(Payload, WindowsValidNamesAreKeptAsGiven) {
    // Near misses of the refused names, and names beyond ASCII, stored as UTF-16.
    const std::vector<std::string> kept = {
        " lead.txt",     ".hidden",      "COM10.txt",        "CONSOLE.txt",       "LPT.txt",
        "a..b",          "auxiliary",    "icon.ico",         "nul_",              "one/Same.txt",
        "punct !#$%&'()+,;=@[]^_`{}~.txt", "two/same.txt",   "x.con",             "données/été.txt",
        "日本語.txt",    "😀.txt",          "COM⁴.txt",         "LPT¹x.txt",
    };
    std::vector<std::pair<std::string, std::string>> files;
    // Each file contains its own name, so contents swapped between two entries are detected.
    for (const std::string& name : kept) files.push_back({name, name});
    const decoded_payload payload = make({app().string(), tree("files", files).string()});
    std::map<std::string, std::string> stored;
    for (size_t i = 1; i < payload.entries.size(); i++) stored[payload.entries[i].name] = payload.entries[i].data;
    for (const std::string& name : kept) {
        std::string windows_name = name;
        std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
        // Must come before the lookup below: operator[] would insert a missing name with empty
        // data and so distort the final size check.
        ASSERT_EQ(stored.count(windows_name), 1u) << "missing or renamed: " << name;
        EXPECT_EQ(stored[windows_name], name);
    }
    // With every kept name already found, equal sizes mean that no additional name was stored.
    EXPECT_EQ(stored.size(), kept.size());
}

TEST_F(Payload, SameInputsGiveTheSameBytes) {
    // Created in opposite orders, which changes the directory order on some file systems.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"m.txt", "m"}, {"sub/k.bin", filler(5000, 2)}, {"a.txt", "a"}, {"sub/deeper/z", "z"}, {"Q", "q"}};
    const fs::path forward = tree("one/files", files);
    // Both trees end in "files" and both apps are called app.dll, so the runs differ only in
    // creation order and in the parent directory. The parent path must not reach the payload
    // either.
    const fs::path backward = tree("two/files", std::vector<std::pair<std::string, std::string>>(files.rbegin(), files.rend()));
    copy_to(fixture("app_x86.dll"), at("one/app.dll"));
    copy_to(fixture("app_x86.dll"), at("two/app.dll"));
    std::vector<std::string> outputs;
    for (const auto& [app_path, dir] : {std::pair{at("one/app.dll"), forward}, std::pair{at("two/app.dll"), backward},
                                        std::pair{at("one/app.dll"), forward}}) {
        // The count of finished runs numbers the outputs payload0 to payload2, outside both input
        // trees, so no run can pick up an earlier result.
        const fs::path out = at("payload" + std::to_string(outputs.size()));
        ASSERT_TRUE(succeeded(run_onefile({"payload", app_path.string(), dir.string(), "-o", out.string()})));
        outputs.push_back(read_file(out));
    }
    EXPECT_TRUE(outputs[0] == outputs[1]) << "the directory order leaked into the payload";
    EXPECT_TRUE(outputs[0] == outputs[2]) << "two runs on the same inputs differ";
}

TEST_F(Payload, AnyNumberOfThreadsGivesTheSameBytes) {
    // Several megabytes, so that the encoder cuts the frame into several jobs
    // and the workers really share them.
    const fs::path files = tree("files", {{"a.bin", filler(3000000, 1)}, {"b.bin", filler(3000000, 2)},
                                          {"c.txt", std::string(2000000, 'c')}});
    std::vector<std::string> outputs;
    for (const char* threads : {"1", "2", "4"}) {
        const fs::path out = at(std::string("payload_") + threads);
        ASSERT_TRUE(succeeded(run_onefile({"payload", app().string(), files.string(), "-o", out.string(), "--level",
                                           "3", "--threads", threads})));
        outputs.push_back(read_file(out));
    }
    // Decoding one output is enough, since the other two must equal it; without this, three
    // identically broken payloads would pass.
    EXPECT_EQ(decode_payload(outputs[0]).fault, "");
    EXPECT_TRUE(outputs[0] == outputs[1]) << "1 and 2 threads differ";
    EXPECT_TRUE(outputs[0] == outputs[2]) << "1 and 4 threads differ";
}

TEST_F(Payload, WindowIsTheSmallestPowerOfTwoHoldingTheArchive) {
    // One padding file tunes the archive to sizes on both sides of powers of two.
    const uint64_t dll_entry = 2 * (std::string("app.dll").size() + 1) + 8 + fs::file_size(fixture("app_x86.dll"));
    // The archive size apart from the padding data. Each entry takes its UTF-16 name with a
    // terminator, 8 more bytes and its data; the archive as a whole adds 2. That is 24 bytes plus
    // the DLL for app.dll, 16 for pad, and 2, so 42 bytes plus the DLL.
    const uint64_t fixed = dll_entry + (2 * (std::string("pad").size() + 1) + 8) + 2;
    int k = 10;
    while ((uint64_t{1} << k) <= fixed) k++;
    // The loop leaves 2^k strictly above the fixed part, so size - fixed below never wraps around.
    // If fixed were 5000, k would be 13 and the sizes 8192, 8193, 32767 and 32769, needing window
    // logs 13, 14, 15 and 16.
    const uint64_t sizes[] = {(uint64_t{1} << k), (uint64_t{1} << k) + 1, (uint64_t{1} << (k + 2)) - 1,
                              (uint64_t{1} << (k + 2)) + 1};
    for (const uint64_t size : sizes) {
        SCOPED_TRACE("archive of " + std::to_string(size) + " bytes");
        const fs::path dir = tree("files" + std::to_string(size), {{"pad", filler(size - fixed, 4)}});
        const decoded_payload payload = make({app().string(), dir.string()});
        // Confirms the arithmetic above first; with a size off by one, the window check would no
        // longer test the boundary.
        ASSERT_EQ(payload.archive_size, size);
        EXPECT_EQ(payload.window_log, expected_window_log(size));
    }
}

TEST_F(Payload, WindowStopsGrowingAt128MiB) {
    const fs::path files = tree("files", {});
    {
        std::ofstream big(files / "zeros.bin", std::ios::binary);
        // Seeking past the end and writing one byte gives a file of 2^27 + 100 bytes that reads as
        // zeros up to the final '!'. The inner scope closes the stream, so everything is on disk
        // before onefile runs.
        big.seekp((1 << 27) + 99);
        big.put('!');
    }
    const decoded_payload payload = make({app().string(), files.string(), "--level", "1"});
    ASSERT_GT(payload.archive_size, uint64_t{1} << 27);
    // Holding this archive whole would take a window log of 28, so 27 shows the cap at work.
    EXPECT_EQ(payload.window_log, 27);
    ASSERT_EQ(payload.entries.size(), 2u);
    EXPECT_EQ(payload.entries[1].data.size(), (1u << 27) + 100);
    // The last byte lies beyond the first 128 MiB, so it shows that the data past the window size
    // survives too.
    EXPECT_EQ(payload.entries[1].data.back(), '!');
}

TEST_F(Payload, LevelChangesTheFrameNotTheArchive) {
    const fs::path files = tree("files", {{"text.txt", std::string(200000, 'x') + filler(50000, 9)}});
    const decoded_payload fast = make({app().string(), files.string(), "--level", "1"});
    const decoded_payload strong = make({app().string(), files.string(), "--level", "22"});
    ASSERT_EQ(fast.entries.size(), 2u);
    ASSERT_EQ(strong.entries.size(), 2u);
    EXPECT_TRUE(fast.entries[1].data == strong.entries[1].data);
    // Left to itself, zstd picks a window that depends on the level; equal values here show that
    // the level has no say in it.
    EXPECT_EQ(fast.window_log, strong.window_log);
}

TEST_F(Payload, ArchChoosesWhichDllIsAnApp) {
    // Both fixtures are accepted under their own architecture; make() already fails the test if
    // onefile refuses the DLL.
    EXPECT_EQ(names(make({app("narrow.dll", "app_x86.dll").string(), "--arch", "x86"})),
              std::vector<std::string>{"narrow.dll"});
    EXPECT_EQ(names(make({app("wide.dll", "app_x64.dll").string(), "--arch", "x64"})),
              std::vector<std::string>{"wide.dll"});
}

}  // namespace
