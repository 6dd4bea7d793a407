// Inputs made to hurt: files that claim more than they hold, things that are
// no regular file where onefile reads or writes one, payloads whose names
// collide, DLLs the Windows loader would refuse. Each is refused with status
// 1 and one line naming the file and the fault, in the user's words and
// never a C++ exception's, and leaves nothing behind.
#include "tests/tools/onefile_harness.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class Hostile : public ScratchTest {
protected:
    // onefile ARGS, refused in one line holding every one of NEEDLES, with
    // no exception text, and the scratch directory as it was before.
    void expect_refused(const std::vector<std::string>& args, const std::vector<std::string>& needles) {
        const std::vector<std::string> before = tree_of(root_);
        const run_result result = run_onefile(args);
        EXPECT_TRUE(refused(result));
        for (const std::string& needle : needles) {
            EXPECT_NE(result.err.find(needle), std::string::npos) << "no '" << needle << "' in: " << result.err;
        }
        for (const char* leak : {"std::", "basic_string", "bad_alloc", "substr"}) {
            EXPECT_EQ(result.err.find(leak), std::string::npos) << "exception text in: " << result.err;
        }
        EXPECT_EQ(tree_of(root_), before) << "a refused run left something behind";
    }

    std::vector<std::string> build_args(const std::vector<std::string>& more, const fs::path& output = {}) {
        std::vector<std::string> args = {"build", "-o", (output.empty() ? out_dir() / "app.exe" : output).string(),
                                         "--launcher-images", launcher_images().string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    fs::path fifo(const std::string& name) {
        const fs::path path = at(name);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }
};

// An .ico whose COUNT entries all point at the same SIZE bytes.
std::string overlapping_icon(uint16_t count, uint32_t size) {
    std::string ico = std::string("\0\0\x01\0", 4) + std::string(1, char(count & 0xff)) + char(count >> 8);
    const uint32_t at = 6 + 16u * count;
    for (uint16_t i = 0; i < count; i++) {
        std::string entry(16, '\0');
        entry[0] = entry[1] = 32;
        entry[4] = 1;
        entry[6] = 32;
        for (int b = 0; b < 4; b++) entry[8 + b] = char(size >> (8 * b)), entry[12 + b] = char(at >> (8 * b));
        ico += entry;
    }
    return ico + filler(size, 4);
}

// An .ico would ask for its image bytes once per entry: 65535 entries over
// one image of a MiB would be 64 GiB.
TEST_F(Hostile, IconWhoseImagesOverlapIsRefused) {
    write_file(at("overlap.ico"), overlapping_icon(65535, 1 << 20));
    write_file(at("two.ico"), overlapping_icon(2, 40));
    for (const char* name : {"overlap.ico", "two.ico"}) {
        expect_refused(build_args({app().string(), "--icon", at(name).string()}), {name, "overlaps"});
    }
}

// Readers of inputs that must be regular files: a FIFO would block the
// read for ever, a device never end it, a directory is no file.
TEST_F(Hostile, InputsThatAreNoRegularFileAreRefusedUnread) {
    const fs::path payload = at("good.payload");
    ASSERT_TRUE(succeeded(run_onefile({"payload", app().string(), "-o", payload.string()})));
    const std::string pipe = fifo("pipe").string();
    fs::create_directory(at("folder.dll"));
    const std::string dll = app().string();
    struct input_case {
        std::vector<std::string> args;
        std::vector<std::string> needles;
    };
    const std::vector<input_case> cases = {
        {{"list", pipe}, {pipe, "FIFO"}},
        {{"info", pipe}, {pipe, "FIFO"}},
        {{"extract", pipe, at("target").string()}, {pipe, "FIFO"}},
        {build_args({dll, "--icon", pipe}), {pipe, "FIFO"}},
        {build_args({dll, "--icon", "/dev/zero"}), {"/dev/zero", "device"}},
        {build_args({"--payload", pipe}), {pipe, "FIFO"}},
        {build_args({"--payload", "/dev/zero"}), {"/dev/zero", "device"}},
        {build_args({pipe}), {pipe, "FIFO"}},
        {build_args({at("folder.dll").string()}), {"folder.dll", "directory"}},
        {{"payload", pipe, "-o", (out_dir() / "p").string()}, {pipe, "FIFO"}},
    };
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        expect_refused(c.args, c.needles);
    }
}

// An output replaces a regular file or nothing: renaming over a device, a
// FIFO or a link would put a file where they stood.
TEST_F(Hostile, OutputThatIsNoRegularFileIsLeftAlone) {
    const fs::path pipe = fifo("pipe");
    write_file(at("real.exe"), "real");
    fs::create_symlink(at("real.exe"), at("link.exe"));
    std::vector<fs::path> outputs = {pipe, at("link.exe")};
    // A device of its own, the same as /dev/null, so that a fault here
    // cannot replace the system's.
    if (mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) outputs.push_back(at("null"));
    for (const fs::path& output : outputs) {
        SCOPED_TRACE(output.string());
        const std::string kind = output == pipe ? "FIFO" : output == at("null") ? "device" : "symbolic link";
        expect_refused({"payload", app().string(), "-o", output.string()}, {output.string(), kind});
        expect_refused(build_args({app().string()}, output), {output.string(), kind});
    }
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_symlink(at("link.exe")));
    EXPECT_EQ(read_file(at("real.exe")), "real");
}

std::string hand_made(const std::vector<archive_item>& entries) {
    std::vector<archive_entry> raw;
    for (const archive_item& entry : entries) raw.push_back({units_of(entry.name), entry.data});
    return make_payload_of(raw);
}

// Names Windows would store as one file, or a file where a directory must
// be: extract refuses them before anything is in place, into a new folder
// (not made) and into one that holds files (as they were).
TEST_F(Hostile, ExtractOfCollidingNamesLeavesTheTargetAsItWas) {
    struct collision {
        std::vector<archive_item> entries;
        std::string needle;
    };
    const std::vector<collision> cases = {
        {{{"z.txt", "z"}, {"a", "file"}, {"a\\b", "below a file"}}, "needs a directory"},
        {{{"d\\f", "in d"}, {"D", "file named like d"}}, "needs a directory"},
        {{{"same.txt", "1"}, {"same.txt", "2"}}, "twice"},
        {{{"Case.txt", "1"}, {"dir\\x", "x"}, {"cASE.TXT", "2"}}, "differ only in case"},
        {{{"Dir\\a", "1"}, {"DIR\\A", "2"}}, "differ only in case"},
    };
    write_file(at("full/z.txt"), "old z");
    write_file(at("full/keep"), "kept");
    for (const collision& c : cases) {
        SCOPED_TRACE(c.entries.back().name);
        write_file(at("bad.payload"), hand_made(c.entries));
        expect_refused({"extract", at("bad.payload").string(), at("fresh/target").string()}, {c.needle});
        expect_refused({"extract", at("bad.payload").string(), at("full").string()}, {c.needle});
        EXPECT_EQ(read_file(at("full/z.txt")), "old z");
        for (const char* listing : {"list", "info"}) {
            EXPECT_TRUE(succeeded(run_onefile({listing, at("bad.payload").string()}))) << listing << " shows what is there";
        }
    }
}

// A file system takes names of 255 bytes; onefile's scratch names beside an
// output or an extracted file must not need more.
TEST_F(Hostile, NamesOfTheLongestLengthWork) {
    const std::string longest(255, 'n');
    const fs::path output = out_dir() / longest;
    ASSERT_TRUE(succeeded(run_onefile({"payload", app().string(), tree("files", {{longest, "long"}}).string(), "-o",
                                       output.string()})));
    ASSERT_TRUE(succeeded(run_onefile(build_args({app().string()}, out_dir() / (longest.substr(4) + ".exe")))));
    ASSERT_TRUE(succeeded(run_onefile({"extract", output.string(), at("target").string()})));
    EXPECT_EQ(read_file(at("target") / longest), "long");
    EXPECT_EQ(tree_of(out_dir()), (std::vector<std::string>{longest.substr(4) + ".exe", longest}));
}

void put32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A DLL the Windows loader would refuse to load is refused when it is
// packed, with its fault named; made from the fixture with one field changed.
struct loader_refusal {
    std::string label;
    std::string fixture;
    void (*damage)(std::string& dll, size_t pe, size_t optional, size_t sections, size_t exports);
    std::string needle;
};

class LoaderRefusal : public Hostile, public ::testing::WithParamInterface<loader_refusal> {};

TEST_P(LoaderRefusal, IsRefusedWithItsFault) {
    std::string dll = read_file(fixture(GetParam().fixture));
    const size_t pe = le32(dll, 0x3c), optional = pe + 24, sections = optional + le16(dll, pe + 20);
    const bool x86 = le16(dll, optional) == 0x10b;
    const uint32_t export_rva = le32(dll, optional + (x86 ? 96 : 112));
    size_t exports = 0;
    for (uint16_t i = 0; i < le16(dll, pe + 6); i++) {
        const size_t header = sections + 40 * i;
        const uint32_t va = le32(dll, header + 12);
        if (export_rva >= va && export_rva - va < le32(dll, header + 16)) exports = le32(dll, header + 20) + (export_rva - va);
    }
    ASSERT_NE(exports, 0u);
    GetParam().damage(dll, pe, optional, sections, exports);
    write_file(at("damaged.dll"), dll);
    const std::vector<std::string> arch =
        GetParam().fixture == "app_x64.dll" ? std::vector<std::string>{"--arch", "x64"} : std::vector<std::string>{};
    std::vector<std::string> args = {"payload", at("damaged.dll").string(), "-o", (out_dir() / "p").string()};
    args.insert(args.end(), arch.begin(), arch.end());
    expect_refused(args, {"damaged.dll", GetParam().needle});
}

INSTANTIATE_TEST_SUITE_P(
    Dlls, LoaderRefusal,
    ::testing::Values(
        loader_refusal{"optional_magic_x86", "app_x86.dll",
                       [](std::string& d, size_t, size_t o, size_t, size_t) { d[o] = 0x0b, d[o + 1] = 0x02; }, "magic"},
        loader_refusal{"optional_magic_x64", "app_x64.dll",
                       [](std::string& d, size_t, size_t o, size_t, size_t) { d[o] = 0x07, d[o + 1] = 0x01; }, "magic"},
        loader_refusal{"section_data_past_end", "app_x86.dll",
                       [](std::string& d, size_t, size_t, size_t s, size_t) { put32(d, s + 20, uint32_t(d.size())); },
                       "past the end of the file"},
        loader_refusal{"section_size_past_end", "app_x64.dll",
                       [](std::string& d, size_t, size_t, size_t s, size_t) { put32(d, s + 16, 0x7fffff00); },
                       "past the end of the file"},
        loader_refusal{"export_table_outside", "app_x86.dll",
                       [](std::string& d, size_t, size_t o, size_t, size_t) { put32(d, o + 96, 0x7ffff000); },
                       "export table"},
        loader_refusal{"export_names_counted_beyond", "app_x64.dll",
                       [](std::string& d, size_t, size_t, size_t, size_t e) { put32(d, e + 24, 0x3fffffff); },
                       "export name table"},
        loader_refusal{"export_name_outside", "app_x86.dll",
                       [](std::string& d, size_t, size_t, size_t, size_t e) { put32(d, e + 32, 0xfffffff0); },
                       "export name table"},
        loader_refusal{"sections_overlapping", "app_x86.dll",
                       [](std::string& d, size_t, size_t, size_t s, size_t) { put32(d, s + 40 + 12, le32(d, s + 12)); },
                       "overlaps"},
        loader_refusal{"section_table_cut_short", "app_x64.dll",
                       [](std::string& d, size_t p, size_t, size_t, size_t) { d[p + 6] = char(0xff), d[p + 7] = char(0xff); },
                       "section"}),
    [](const ::testing::TestParamInfo<loader_refusal>& info) { return info.param.label; });

// Faults that used to reach the user as the wrong words.
TEST_F(Hostile, MessagesNameTheFileAndTheFault) {
    // A launcher image whose .rdata lies past its end.
    std::string image = read_file(launcher_images() / "x86" / "launcher_image" / "launcher.exe");
    const size_t pe = le32(image, 0x3c), sections = pe + 24 + le16(image, pe + 20);
    for (uint16_t i = 0; i < le16(image, pe + 6); i++) {
        if (image.compare(sections + 40 * i, 7, std::string(".rdata\0", 7)) == 0) {
            put32(image, sections + 40 * i + 16, 0);
            put32(image, sections + 40 * i + 20, 0x7fffffff);
        }
    }
    write_file(at("images/x86/launcher_image/launcher.exe"), image);
    expect_refused({"build", app().string(), "-o", (out_dir() / "a.exe").string(), "--launcher-images", at("images").string()},
                   {"launcher.exe", ".rdata"});

    // A DLL name that is no UTF-8 is the file's fault, not --product's.
    const fs::path odd = app("caf\xe9.dll");
    const run_result odd_name = run_onefile(build_args({odd.string()}));
    EXPECT_TRUE(refused(odd_name, {"UTF-8"}));
    EXPECT_NE(odd_name.err.find(odd.string()), std::string::npos) << odd_name.err;
    EXPECT_EQ(odd_name.err.find("--product is"), std::string::npos) << odd_name.err;

    // The application once more in its own directory, under its own name.
    const fs::path files = tree("files", {{"app.dll", "another"}});
    expect_refused({"payload", app().string(), files.string(), "-o", (out_dir() / "p").string()}, {"'app.dll' is there twice"});
}

}  // namespace
