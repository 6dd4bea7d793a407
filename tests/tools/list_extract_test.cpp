// `onefile list` and `onefile extract` on payload files: payloads onefile
// wrote, payloads made here by hand, and damaged ones. Extraction never
// writes outside the directory it is given.
#include "tests/tools/onefile_harness.h"
#include "tests/support/labelled_cases.h"

#include <algorithm>

namespace {

// Window log 17 stands for a window of 128 KiB. With end_marker false the archive stops after its
// last entry, without the empty name that tells a reader it is complete.
std::string hand_made(const std::vector<archive_item>& entries, int window_log = 17, bool end_marker = true) {
    std::vector<archive_entry> raw;
    for (const archive_item& entry : entries) raw.push_back({units_of(entry.name), entry.data});
    return make_payload(make_frame(make_archive(raw, end_marker), window_log));
}

class ListExtract : public ScratchTest {
protected:
    // An app and a directory with nested, non-ASCII and empty files.
    fs::path packed() {
        // The files are given out of name order, "été" before "empty", so that the listing test
        // shows the order comes from onefile and not from this call.
        const fs::path files = tree("files", {{"data/config.json", "{\"a\": 1}\n"},
                                              {"été/日本.txt", "nihon"},
                                              {"empty", ""},
                                              {"plugins/big.bin", filler(300000, 8)}});
        const fs::path out = at("app.payload");
        EXPECT_TRUE(succeeded(run_onefile({"payload", app().string(), files.string(), "-o", out.string()})));
        return out;
    }

    std::string app_bytes() const { return read_file(fixture("app_x86.dll")); }
};

TEST_F(ListExtract, ListPrintsSizeTabNameForEachEntryInOrder) {
    const run_result result = run_onefile({"list", packed().string()});
    ASSERT_TRUE(succeeded(result));
    // The DLL comes first, then the files by name; "été" follows "plugins" because é sorts after
    // the ASCII letters. Sizes are bytes of content: the JSON line counts 9 with its newline.
    EXPECT_EQ(result.out, std::to_string(app_bytes().size()) + "\tapp.dll\n" +
                              "9\tdata\\config.json\n"
                              "0\tempty\n"
                              "300000\tplugins\\big.bin\n"
                              "5\tété\\日本.txt\n");
}

TEST_F(ListExtract, ListReadsPayloadsItDidNotWrite) {
    // No DLL first, a window larger than needed, names beyond the BMP.
    const std::vector<archive_item> entries = {
        {"readme.txt", "hello"}, {"sub\\data.bin", filler(100000, 6)}, {"日本\\😀.txt", "smile"}};
    // Window log 22 asks for 4 MiB, though the archive is only a little over 100000 bytes and 17
    // (131072) would hold it. A reader that accepts no more than onefile's own choice would fail
    // here.
    write_file(at("hand.payload"), hand_made(entries, 22));
    const run_result result = run_onefile({"list", at("hand.payload").string()});
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result.out, listing_of(entries));
}

TEST_F(ListExtract, ExtractWritesEveryEntryIntoANewDirectory) {
    // None of the three directories exists yet, so extract has to make the whole chain.
    const fs::path target = at("extracted/new/deeper");
    ASSERT_TRUE(succeeded(run_onefile({"extract", packed().string(), target.string()})));
    const std::map<std::string, std::string> expected = {{"app.dll", app_bytes()},
                                                         {"data/config.json", "{\"a\": 1}\n"},
                                                         {"empty", ""},
                                                         {"plugins/big.bin", filler(300000, 8)},
                                                         {"été/日本.txt", "nihon"}};
    const std::map<std::string, std::string> written = files_below(target);
    // The count catches files that should not be there; the loop then finds missing or changed
    // ones by name.
    EXPECT_EQ(written.size(), expected.size());
    for (const auto& [name, data] : expected) {
        ASSERT_EQ(written.count(name), 1u) << name << " was not written";
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print up to 300000 bytes of both
        // sides on a mismatch.
        EXPECT_TRUE(written.at(name) == data) << name << " was written with different bytes";
    }
}

TEST_F(ListExtract, ExtractTurnsBackslashesIntoDirectories) {
    write_file(at("hand.payload"), hand_made({{"a\\b\\c.txt", "deep"}, {"😀\\x", "non-BMP"}, {"top", "t"}}));
    ASSERT_TRUE(succeeded(run_onefile({"extract", at("hand.payload").string(), at("target").string()})));
    // tree_of sorts by byte, which puts the emoji directory, whose UTF-8 starts with 0xF0, after
    // the ASCII names.
    EXPECT_EQ(tree_of(at("target")), (std::vector<std::string>{"a/", "a/b/", "a/b/c.txt", "top", "😀/", "😀/x"}));
    EXPECT_EQ(read_file(at("target/a/b/c.txt")), "deep");
    EXPECT_EQ(read_file(at("target/😀/x")), "non-BMP");
}

TEST_F(ListExtract, ARefusalLateInTheArchiveLeavesNothingBehind) {
    // The archive is read once: good entries come before the refused name, in
    // new directories and over a file that already exists.
    write_file(at("target/kept.txt"), "before");
    // The bad name has to stay last: only then has a reader gone through the good entries, and
    // perhaps written them, before it meets the reason to refuse.
    write_file(at("bad.payload"), hand_made({{"kept.txt", "after"},
                                             {"new\\dir\\a.bin", filler(300000, 3)},
                                             {"b.txt", "b"},
                                             {"..\\escaped", "!"}}));
    // Taken after the payload is written, so that bad.payload itself does not count as a change.
    const std::vector<std::string> before = tree_of(root_);
    EXPECT_TRUE(refused(run_onefile({"extract", at("bad.payload").string(), at("target").string()})));
    // Neither "fresh" nor "fresh/target" exists, so the comparison below also notices an empty
    // directory left from a started extraction.
    EXPECT_TRUE(refused(run_onefile({"extract", at("bad.payload").string(), at("fresh/target").string()})));
    EXPECT_EQ(tree_of(root_), before);
    // tree_of compares names only; an overwritten kept.txt would show in its content alone.
    EXPECT_EQ(read_file(at("target/kept.txt")), "before");
}

// extract applies the launcher's own rule: not only names that climb out,
// but every name the launcher would refuse, and it writes nothing then.
TEST_F(ListExtract, ExtractRefusesEveryNameTheLauncherRefuses) {
    // Beside climbing and rooted names these cover an empty or "." component, a drive or stream
    // colon, a forward slash, a trailing dot or space, a wildcard, and device names in either case
    // or with an extension. The last one ends in a superscript three, which Windows takes for a
    // digit in LPT names.
    const char* const names[] = {"..\\escaped", "\\rooted", "sub\\", "a\\.\\b", "C:drive", "x:stream",
                                 "a/b",          "dotted.",   "spaced ", "sub\\nul.txt", "sub\\COM1", "q?",
                                 "COM0",        "lpt\u00b3.txt"};
    for (const char* name : names) {
        // A good entry goes first, so that an extract which writes while it reads would have
        // created the target by the time it refuses.
        write_file(at("bad.payload"), hand_made({{"first.txt", "1"}, {name, "!"}}));
        const run_result result = run_onefile({"extract", at("bad.payload").string(), at("target").string()});
        EXPECT_TRUE(refused(result, {"refusing to extract"})) << name;
        EXPECT_FALSE(fs::exists(at("target"))) << name;
    }
}

// Files that hold no payload, or a damaged one: both commands refuse them.
struct damaged {
    std::string label;
    // A function and not the bytes themselves: the payload is built when the test runs, so a
    // fixture that cannot be read fails that test and not the registration of all tests at program
    // start.
    std::string (*bytes)();
};

std::string good() {
    return hand_made({{"a.txt", "0123456789"}, {"b.txt", filler(5000, 2)}});
}

// Overwrites the last eight bytes, little-endian, and needs a payload at least that long. A right
// trailer holds the payload's size less 8; trailer_past_start stores the full size, 8 too many.
std::string with_trailer(std::string payload, uint64_t value) {
    for (int i = 0; i < 8; i++) payload[payload.size() - 8 + i] = static_cast<char>(value >> (8 * i));
    return payload;
}

class Damaged : public ListExtract, public ::testing::WithParamInterface<damaged> {};

TEST_P(Damaged, ListAndExtractRefuse) {
    const fs::path suspect = at("suspect.bin");
    write_file(suspect, GetParam().bytes());
    const run_result listed = run_onefile({"list", suspect.string()});
    EXPECT_TRUE(refused(listed, {suspect.string()}));
    EXPECT_EQ(listed.out, "") << "a damaged archive lists nothing, not the entries before the damage";
    EXPECT_TRUE(refused(run_onefile({"extract", suspect.string(), at("target").string()}), {suspect.string()}));
    // Only the file is checked, not the directory. The archives here that hold a complete entry
    // begin with a.txt, so it would be the first thing written.
    EXPECT_FALSE(fs::exists(at("target") / "a.txt"));
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores. In frame_magic, byte 6 is the last of the four zstd magic bytes, which follow
// the three of VQJ.
INSTANTIATE_TEST_SUITE_P(
    Payloads, Damaged,
    ::testing::Values(
        damaged{"empty_file", [] { return std::string(); }},
        damaged{"text", [] { return std::string("no payload in here, only text\n"); }},
        damaged{"dll_without_payload", [] { return read_file(fixture("app_x86.dll")); }},
        damaged{"wrong_magic", [] { return "VQX" + good().substr(3); }},
        damaged{"cut_trailer", [] { const std::string p = good(); return p.substr(0, p.size() - 4); }},
        damaged{"trailer_past_start", [] { const std::string p = good(); return with_trailer(p, p.size()); }},
        damaged{"frame_magic", [] { std::string p = good(); p[6] = 'X'; return p; }},
        damaged{"frame_cut", [] {
            const std::string frame = make_frame(make_archive({{L"a.txt", filler(5000, 4)}}));
            // The frame is cut before it is wrapped, so the trailer fits the shortened payload and
            // the frame is the only fault.
            return make_payload(frame.substr(0, frame.size() - 16));
        }},
        damaged{"no_end_marker", [] { return make_payload(make_frame(make_archive({{L"a.txt", "abc"}}, false))); }},
        damaged{"entry_past_end", [] {
            std::string archive = make_archive({{L"a.txt", "0123456789"}});
            // The name takes 5 units and a zero unit, 12 bytes, so the size field starts at 12.
            // 0x0A becomes 0xE8 and the next byte 0x03: 0x03E8 is 1000, far more than the 10 bytes
            // that follow.
            archive[12] = static_cast<char>(0xE8);  // size 10 -> 1000
            archive[13] = 0x03;
            return make_payload(make_frame(archive));
        }},
        damaged{"unterminated_name", [] { return make_payload(make_frame(std::string("a\0b\0", 4))); }}),
    [](const ::testing::TestParamInfo<damaged>& info) { return info.param.label; });

// Archive names that point outside the target directory. @ROOT stands for
// the scratch directory as a Windows-style absolute path: absolute names aim
// there, so that a faulty onefile writes where the test looks, not into /.
struct escaping {
    std::string label;
    std::string name;
};

class EscapingName : public ListExtract, public ::testing::WithParamInterface<escaping> {};

TEST_P(EscapingName, IsRefusedAndNothingLandsOutsideDir) {
    std::string name = GetParam().name;
    if (name.rfind("@ROOT", 0) == 0) {
        std::string absolute = root_.string();
        std::replace(absolute.begin(), absolute.end(), '/', '\\');
        // Drops the five characters of "@ROOT" and keeps the rest: "/tmp/x" gives
        // "\tmp\x\escaped".
        name = absolute + name.substr(5);
    }
    write_file(at("bad.payload"), hand_made({{"ok.txt", "fine"}, {name, "escaped!"}}));
    // The target is made beforehand, so a name such as "..\escaped" would resolve through a
    // directory that exists and really land beside it.
    fs::create_directories(at("target"));
    // Leaves out the target too, since tree_of writes it as "target/". What a refusal leaves
    // inside the target is not judged here.
    auto outside_target = [this]() {
        std::vector<std::string> outside;
        for (const std::string& path : tree_of(root_)) {
            if (path.rfind("target/", 0) != 0) outside.push_back(path);
        }
        return outside;
    };
    const std::vector<std::string> before = outside_target();
    EXPECT_TRUE(refused(run_onefile({"extract", at("bad.payload").string(), at("target").string()})));
    EXPECT_EQ(outside_target(), before);
}

// In parent_after_descent one ".." undoes "a" and the second leaves the target, so a check of the
// first component alone would let it through.
INSTANTIATE_TEST_SUITE_P(Names, EscapingName,
                         ::testing::Values(escaping{"absolute", "@ROOT\\escaped"},
                                           escaping{"parent", "..\\escaped"},
                                           escaping{"parent_after_descent", "a\\..\\..\\escaped"},
                                           escaping{"dot_then_parent", ".\\..\\escaped"},
                                           escaping{"drive_relative", "C:escaped"},
                                           escaping{"drive_absolute", "C:\\escaped"},
                                           escaping{"forward_slash", "../escaped"},
                                           escaping{"forward_slash_inside", "a/escaped"}),
                         [](const ::testing::TestParamInfo<escaping>& info) { return info.param.label; });

}  // namespace
