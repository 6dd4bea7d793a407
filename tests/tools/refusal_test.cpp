// What `onefile payload` must refuse: inputs that are no application for the
// chosen architecture, file names Windows cannot create as given, and bad
// options or usage. Every refusal is exit status 1 with one line on stderr
// naming the culprit, and leaves nothing in the output's directory.
#include "tests/tools/onefile_harness.h"
#include "tests/support/labelled_cases.h"

#include <algorithm>

namespace {

// Runs the onefile command line on inputs built in a scratch directory and checks how it answers,
// mostly that it refuses. The cases are tables: a row's label becomes the test's name, its other
// values become files or arguments, and its needles are looked for in the refusal. Tests of
// `payload` with bad names, inputs or options go through one shared helper that adds the output
// path and expects nothing to be written there. Where a run may succeed or another command is
// meant, the test calls run_onefile itself and checks the output on its own. The help and version
// tests at the end need no scratch files and expect success.
template <typename T>
std::string label_of(const ::testing::TestParamInfo<T>& info) {
    // GoogleTest takes only letters, digits and underscores in such a name and wants it unique
    // within one instantiation, so a new row's label must keep to that: "com_superscript_one", not
    // the name being tested.
    return info.param.label;
}

// Base of the fixtures below. A derived fixture adds only its row type, so the rows share one way
// to run the command and one check of the output directory.
class Refusal : public ScratchTest {
protected:
    // `onefile payload ARGS -o OUT`; OUT's directory must stay empty.
    run_result payload(std::vector<std::string> args) {
        // The command has to come first and the output option goes last, after the row's own
        // options. A row that ends in an option without its value would therefore take "-o" as
        // that value; such command lines belong in BadUsage, which spells out the whole line.
        args.insert(args.begin(), "payload");
        args.insert(args.end(), {"-o", (out_dir() / "app.payload").string()});
        run_result result = run_onefile(args);
        // This is an EXPECT because an ASSERT returns without a value and does not compile in a
        // function that returns a result. Comparing the whole directory also catches a partial or
        // temporary file under another name, not just a leftover app.payload.
        EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{}) << "a refused run left output behind";
        return result;
    }
};

// A file below DIR whose name Windows forbids or cannot keep as given.
struct bad_name {
    std::string label;
    std::string path;  // below DIR, '/' between directories
    // Texts looked for in the refusal. Where the name holds a control character only the part
    // before it is given, such as "ctl" for the control_01 row, so that the row does not fix how
    // the character itself is printed.
    std::vector<std::string> needles;
};

class BadName : public Refusal, public ::testing::WithParamInterface<bad_name> {};

TEST_P(BadName, IsRefused) {
    // The good file next to the bad one makes the directory otherwise acceptable, so the needle
    // has to come from the one name under test.
    const fs::path files = tree("files", {{"fine.txt", "fine"}, {GetParam().path, "x"}});
    EXPECT_TRUE(refused(payload({app().string(), files.string()}), GetParam().needles));
}

// Escapes in new rows need care: a \x escape takes in every hex digit that follows it.
// "ctl\x01name.txt" works because 'n' is no hex digit, while a letter from a to f in that place
// would become part of the character. A backslash in a path is part of the file's name here, since
// only '/' separates directories.
INSTANTIATE_TEST_SUITE_P(
    Names, BadName,
    ::testing::Values(bad_name{"less", "a<b.txt", {"a<b.txt"}}, bad_name{"greater", "a>b.txt", {"a>b.txt"}},
                      bad_name{"colon", "a:b.txt", {"a:b.txt"}}, bad_name{"quote", "a\"b.txt", {"a\"b.txt"}},
                      bad_name{"backslash", "a\\b.txt", {"a\\b.txt"}}, bad_name{"pipe", "a|b.txt", {"a|b.txt"}},
                      bad_name{"question", "a?b.txt", {"a?b.txt"}}, bad_name{"star", "a*b.txt", {"a*b.txt"}},
                      bad_name{"control_01", "ctl\x01name.txt", {"ctl"}},
                      bad_name{"control_1f", "unit\x1fsep.txt", {"unit"}},
                      bad_name{"tab", "tabbed\tname.txt", {"tabbed"}},
                      // Printed as is, it would break the message's one line.
                      bad_name{"newline", "broken\nline.txt", {"broken"}},
                      bad_name{"forbidden_in_directory", "dir:part/inner.txt", {"dir:part"}},
                      bad_name{"trailing_dot", "dotted.", {"dotted."}},
                      bad_name{"trailing_space", "spaced ", {"spaced"}},
                      bad_name{"trailing_dot_directory", "folder./inner.txt", {"folder."}},
                      bad_name{"con", "CON", {"CON"}}, bad_name{"con_extension", "con.txt", {"con.txt"}},
                      bad_name{"prn_mixed_case", "Prn.log", {"Prn.log"}}, bad_name{"aux", "AUX", {"AUX"}},
                      bad_name{"nul_two_extensions", "nul.tar.gz", {"nul.tar.gz"}},
                      bad_name{"com1", "COM1", {"COM1"}}, bad_name{"com9_extension", "com9.txt", {"com9.txt"}},
                      bad_name{"lpt1", "LPT1", {"LPT1"}}, bad_name{"lpt9_extension", "lpt9.dat", {"lpt9.dat"}},
                      bad_name{"reserved_directory", "aux/inner.txt", {"aux"}},
                      // Port zero, and the superscript digits Windows reads as 1 to 3.
                      bad_name{"com0", "COM0", {"COM0"}}, bad_name{"lpt0_extension", "lpt0.txt", {"lpt0.txt"}},
                      bad_name{"com_superscript_one", "COM\u00b9", {"COM\u00b9"}},
                      bad_name{"lpt_superscript_two_extension", "lpt\u00b2.log", {"lpt\u00b2.log"}},
                      bad_name{"com_superscript_three_directory", "Com\u00b3/inner.txt", {"Com\u00b3"}},
                      // Also devices: the console's own names, and a blank before the extension.
                      bad_name{"conin", "CONIN$", {"CONIN$"}}, bad_name{"conout_extension", "conout$.txt", {"conout$.txt"}},
                      bad_name{"nul_blank_extension", "nul .txt", {"nul .txt"}}),
    label_of<bad_name>);

// Names that Windows would fold into one file.
struct name_clash {
    std::string label;
    // A single path is enough where the clash is with the application itself, which is always
    // app.dll in this test.
    std::vector<std::string> paths;  // below DIR
    // Both spellings are listed, so a message that names just one side of the clash does not pass.
    // The app_same_name row has one entry because its two sides are spelled alike.
    std::vector<std::string> needles;
};

class NameClash : public Refusal, public ::testing::WithParamInterface<name_clash> {};

TEST_P(NameClash, IsRefused) {
    std::vector<std::pair<std::string, std::string>> files;
    // The content follows from the path, so two clashing files always differ and the refusal
    // cannot depend on their being copies of each other. Both must exist side by side, which takes
    // a file system that tells upper from lower case.
    for (const std::string& path : GetParam().paths) files.push_back({path, "content of " + path});
    // The application's name is passed explicitly because the rows APP.DLL and app.dll are written
    // to clash with it.
    EXPECT_TRUE(refused(payload({app("app.dll").string(), tree("files", files).string()}), GetParam().needles));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameClash,
    ::testing::Values(name_clash{"files", {"Notes.txt", "notes.txt"}, {"Notes.txt", "notes.txt"}},
                      name_clash{"file_and_directory", {"Data", "data/inner.txt"}, {"Data", "data"}},
                      name_clash{"in_subdirectory", {"sub/Readme", "sub/README"}, {"Readme", "README"}},
                      name_clash{"directories", {"Dir/f.txt", "dir/f.txt"}, {"Dir", "dir"}},
                      name_clash{"app_in_other_case", {"APP.DLL"}, {"APP.DLL", "app.dll"}},
                      // Another file of the app's very name: not the app itself.
                      name_clash{"app_same_name", {"app.dll"}, {"app.dll"}},
                      name_clash{"beyond_ascii", {"Ärger.txt", "ärger.txt"}, {"Ärger.txt", "ärger.txt"}}),
    label_of<name_clash>);

// Names of 1023 UTF-16 units fit, 1024 do not. Units, not bytes or
// characters: each emoji is four bytes, two units, one character.
struct name_length {
    std::string label;
    // Length of the whole path below DIR, with each separator counted as one unit.
    size_t units;
    bool emoji;
};

class NameLength : public Refusal, public ::testing::WithParamInterface<name_length> {
protected:
    // A '/'-separated path of exactly UNITS units once stored, in parts short
    // enough for Linux. The first part starts "deep".
    static std::string path_of(size_t units, bool emoji) {
        // Makes a text of exactly N units. With emoji that is n / 2 pairs, and an odd N gets a "z"
        // to fill the last unit: fill(13) is six emoji and "z", 12 + 1 units.
        auto fill = [emoji](size_t n) {
            if (!emoji) return std::string(n, 'a');
            std::string text;
            for (size_t i = 0; i < n / 2; i++) text += "😀";
            return n % 2 ? text + "z" : text;
        };
        // Four letters and 96 units make a first part of 100. In emoji that is 4 + 48 * 4 = 196
        // bytes, and a later part of 100 units is 200 bytes, both below Linux's limit of 255 bytes
        // for one name.
        std::string path = "deep" + fill(96);
        size_t used = 100;
        // Each round adds a separator and 100 units. For 1023 units it runs nine times, from 100
        // to 1009, which leaves 14: a separator and a last part of 13. UNITS must be above 101, as
        // the subtraction is unsigned, and a remainder of exactly 1 would end the path in a bare
        // '/'; 1023 and 1024 leave 14 and 15.
        while (units - used > 101) {
            path += "/" + fill(100);
            used += 101;
        }
        return path + "/" + fill(units - used - 1);
    }
};

TEST_P(NameLength, LimitIsCountedInUtf16Units) {
    const std::string path = path_of(GetParam().units, GetParam().emoji);
    // Checks the helper before the program: if the path were one unit off, the tests on both sides
    // of the limit would prove nothing.
    ASSERT_EQ(to_utf16(path).size(), GetParam().units);
    const fs::path files = tree("files", {{path, "long"}});
    // Not run through payload(), whose empty output directory is no condition for the lengths that
    // are accepted.
    const run_result result = run_onefile({"payload", app().string(), files.string(), "-o", at("p").string()});
    if (GetParam().units < 1024) {
        ASSERT_TRUE(succeeded(result));
        const decoded_payload stored = decode_payload(read_file(at("p")));
        ASSERT_EQ(stored.fault, "");
        // The application is the first entry and the long file the second, so the name to compare
        // is at index 1.
        ASSERT_EQ(stored.entries.size(), 2u);
        std::string windows_name = path;
        // The payload stores Windows separators. The swap is one unit for one, so the length stays
        // the same.
        std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
        EXPECT_EQ(stored.entries[1].name, windows_name);
    } else {
        // The full name is too long to look for, so the start of its first part stands for it.
        EXPECT_TRUE(refused(result, {"deep"}));
        EXPECT_FALSE(fs::exists(at("p")));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, NameLength,
                         ::testing::Values(name_length{"ascii_1023", 1023, false}, name_length{"ascii_1024", 1024, false},
                                           name_length{"emoji_1023", 1023, true}, name_length{"emoji_1024", 1024, true}),
                         label_of<name_length>);

// APP and DIR themselves.
struct bad_input {
    std::string label;
    // The name the input gets in the scratch directory. It differs from the fixture's, so a needle
    // such as "wide.dll" shows that the message names the file the user gave.
    std::string app_name;
    void (*prepare)(const fs::path& app);  // nullptr: APP does not exist
    std::vector<std::string> options;
    std::vector<std::string> needles;
};

void copy_app_x64(const fs::path& to) { copy_to(fixture("app_x64.dll"), to); }
void copy_app_x86(const fs::path& to) { copy_to(fixture("app_x86.dll"), to); }
void copy_other(const fs::path& to) { copy_to(fixture("other_x86.dll"), to); }
void copy_decorated(const fs::path& to) { copy_to(fixture("decorated_x86.dll"), to); }
void copy_program_x86(const fs::path& to) { copy_to(fixture("program_x86.exe"), to); }
void copy_program_x64(const fs::path& to) { copy_to(fixture("program_x64.exe"), to); }
// The text starts with the two letters that open every DOS and Windows executable, so a check of
// those alone would take it for one.
void write_text(const fs::path& to) { write_file(to, "MZ is how this text begins, and it is no DLL.\n"); }
// The first 600 bytes of a real DLL: it starts as a good image and then breaks off.
void write_truncated(const fs::path& to) { write_file(to, read_file(fixture("app_x86.dll")).substr(0, 600)); }

class BadInput : public Refusal, public ::testing::WithParamInterface<bad_input> {};

TEST_P(BadInput, IsRefused) {
    const fs::path app_path = at(GetParam().app_name);
    if (GetParam().prepare) GetParam().prepare(app_path);
    // The directory is a good one in each row, which leaves APP, or its mismatch with --arch, as
    // the only reason to refuse.
    std::vector<std::string> args = {app_path.string(), tree("files", {{"data.txt", "d"}}).string()};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    EXPECT_TRUE(refused(payload(args), GetParam().needles));
}

// The architecture rows come in both directions, for programs and for DLLs, since a check of one
// direction alone would let the other through.
INSTANTIATE_TEST_SUITE_P(
    Apps, BadInput,
    ::testing::Values(bad_input{"missing", "absent.dll", nullptr, {}, {"absent.dll"}},
                      bad_input{"text", "notes.dll", write_text, {}, {"notes.dll"}},
                      bad_input{"truncated", "truncated.dll", write_truncated, {}, {"truncated.dll"}},
                      bad_input{"program_x64_for_x86", "tool.exe", copy_program_x64, {"--arch", "x86"}, {"tool.exe"}},
                      bad_input{"program_x86_for_x64", "tool.exe", copy_program_x86, {"--arch", "x64"}, {"tool.exe"}},
                      bad_input{"x64_for_x86", "wide.dll", copy_app_x64, {"--arch", "x86"}, {"wide.dll"}},
                      bad_input{"x86_for_x64", "narrow.dll", copy_app_x86, {"--arch", "x64"}, {"narrow.dll"}},
                      bad_input{"lookalike_exports", "other.dll", copy_other, {}, {"other.dll"}},
                      bad_input{"decorated_export", "decorated.dll", copy_decorated, {}, {"decorated.dll"}}),
    label_of<bad_input>);

TEST_F(Refusal, MissingDirIsRefused) {
    // Here the application is good and the directory is the only thing missing.
    EXPECT_TRUE(refused(payload({app().string(), at("absent_dir").string()}), {"absent_dir"}));
}

// Options with values out of range, on otherwise good inputs.
struct bad_option {
    std::string label;
    std::vector<std::string> options;
    std::vector<std::string> needles;
};

class BadOption : public Refusal, public ::testing::WithParamInterface<bad_option> {};

TEST_P(BadOption, IsRefused) {
    std::vector<std::string> args = {app().string(), tree("files", {{"data.txt", "d"}}).string()};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    EXPECT_TRUE(refused(payload(args), GetParam().needles));
}

// The numeric options are tried with a number too low, one too high and a word. "3x" starts with a
// digit, so a parser that stops at the first other character would read 3 and let it pass. An
// empty value leaves only the option's name to look for.
INSTANTIATE_TEST_SUITE_P(
    Options, BadOption,
    ::testing::Values(bad_option{"arch_arm", {"--arch", "arm"}, {"arch", "arm"}},
                      bad_option{"arch_x86_64", {"--arch", "x86_64"}, {"arch", "x86_64"}},
                      bad_option{"arch_empty", {"--arch", ""}, {"arch"}},
                      bad_option{"level_0", {"--level", "0"}, {"level"}},
                      bad_option{"level_23", {"--level", "23"}, {"level"}},
                      bad_option{"level_negative", {"--level", "-1"}, {"level"}},
                      bad_option{"level_word", {"--level", "abc"}, {"level"}},
                      bad_option{"level_suffix", {"--level", "3x"}, {"level"}},
                      bad_option{"level_empty", {"--level", ""}, {"level"}},
                      bad_option{"threads_0", {"--threads", "0"}, {"threads"}},
                      bad_option{"threads_257", {"--threads", "257"}, {"threads"}},
                      bad_option{"threads_word", {"--threads", "all"}, {"threads"}},
                      bad_option{"unknown", {"--bogus"}, {"--bogus"}},
                      bad_option{"unknown_with_value", {"--colour", "red"}, {"--colour"}}),
    label_of<bad_option>);

// Command lines that make no sense. @APP, @FILES and @OUT stand for a good
// application, directory and output path.
struct bad_usage {
    std::string label;
    std::vector<std::string> args;
};

class BadUsage : public Refusal, public ::testing::WithParamInterface<bad_usage> {};

TEST_P(BadUsage, IsRefused) {
    const fs::path out = out_dir() / "result";
    std::vector<std::string> args = GetParam().args;
    // The rows are built before any test has a scratch directory, so they cannot hold real paths;
    // the placeholders are filled in here. They must match a whole argument. @PROGRAM stands for
    // an executable instead of a DLL.
    for (std::string& arg : args) {
        if (arg == "@APP") arg = app().string();
        if (arg == "@FILES") arg = tree("files", {{"data.txt", "d"}}).string();
        if (arg == "@OUT") arg = out.string();
        if (arg == "@PROGRAM") arg = app("tool.exe", "program_x86.exe").string();
    }
    // No needles: these lines are wrong as a whole, and many of them hold no single name the
    // message could be held to.
    EXPECT_TRUE(refused(run_onefile(args)));
    EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{});
}

// The last two rows reach the same refusal by different ways: one states --console for a DLL, the
// other gives no such option and relies on the program itself being a console executable.
INSTANTIATE_TEST_SUITE_P(
    Usage, BadUsage,
    ::testing::Values(bad_usage{"nothing", {}}, bad_usage{"unknown_command", {"frobnicate", "@APP"}},
                      bad_usage{"payload_alone", {"payload"}}, bad_usage{"payload_without_o", {"payload", "@APP"}},
                      bad_usage{"o_without_value", {"payload", "@APP", "-o"}},
                      bad_usage{"level_without_value", {"payload", "@APP", "-o", "@OUT", "--level"}},
                      bad_usage{"too_many_operands", {"payload", "@APP", "@FILES", "@FILES", "-o", "@OUT"}},
                      bad_usage{"build_without_app", {"build", "-o", "@OUT"}},
                      bad_usage{"payload_option_without_file", {"build", "-o", "@OUT", "--payload"}},
                      bad_usage{"layout_unknown", {"build", "@APP", "-o", "@OUT", "--layout", "middle"}},
                      bad_usage{"layout_for_a_payload", {"payload", "@APP", "-o", "@OUT", "--layout", "appended"}},
                      bad_usage{"list_alone", {"list"}}, bad_usage{"extract_without_dir", {"extract", "@APP"}},
                      bad_usage{"console_and_windowed", {"build", "@APP", "-o", "@OUT", "--console", "--windowed"}},
                      bad_usage{"console_for_a_payload", {"payload", "@APP", "-o", "@OUT", "--console"}},
                      // A console shows its failures; the box is for windowed executables.
                      bad_usage{"failure_dialog_console", {"build", "@APP", "-o", "@OUT", "--console", "--failure-dialog"}},
                      bad_usage{"failure_dialog_console_program",
                                {"build", "@PROGRAM", "-o", "@OUT", "--failure-dialog"}}),
    label_of<bad_usage>);

TEST(Help, NamesEveryCommandAndOption) {
    const run_result result = run_onefile({"--help"});
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result.err, "");
    for (const char* word : {"build", "payload", "list", "extract", "-o", "--arch", "--company", "--product",
                             "--version", "--icon", "--level", "--threads", "--launcher-images", "--payload", "--layout",
                             "--target-dir", "--console", "--windowed", "--execution-level", "Tool.exe"}) {
        // An EXPECT, so that one run reports every word the help lacks.
        EXPECT_NE(result.out.find(word), std::string::npos) << "help does not mention " << word;
    }
}

// Help follows any command, in place of its operands, as "onefile --help".
TEST(Help, FollowsAnyCommand) {
    const run_result whole = run_onefile({"--help"});
    ASSERT_TRUE(succeeded(whole));
    for (const char* command : {"build", "payload", "list", "extract", "info"}) {
        for (const char* help : {"--help", "-h"}) {
            // No operands are given on purpose. `onefile payload` alone is refused, as BadUsage
            // shows, so this passes only if help is recognised before the operands are checked.
            const run_result result = run_onefile({command, help});
            EXPECT_TRUE(succeeded(result)) << command << " " << help << ": " << result.err;
            EXPECT_EQ(result.out, whole.out) << command << " " << help;
            EXPECT_EQ(result.err, "") << command << " " << help;
        }
    }
}

// onefile's own version, as its CMake package states it; "--version" after
// build stays the product's version (its own tests).
TEST(Version, IsOnefilesOwn) {
    const run_result result = run_onefile({"--version"});
    ASSERT_TRUE(succeeded(result)) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string package = read_file(ONEFILE_PACKAGE_VERSION_FILE);
    const size_t at = package.find("set(PACKAGE_VERSION \"");
    // Must stop the test here: adding to npos below would wrap around to a small offset and
    // compare unrelated text.
    ASSERT_NE(at, std::string::npos) << "the package states no version";
    const size_t start = at + std::string("set(PACKAGE_VERSION \"").size();
    // Takes the text between the quotes: a line set(PACKAGE_VERSION "1.2.3") asks for "onefile
    // 1.2.3" and a newline, with nothing before or after.
    EXPECT_EQ(result.out, "onefile " + package.substr(start, package.find('"', start) - start) + "\n");
}

}  // namespace
