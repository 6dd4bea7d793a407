// `onefile build`: executables written from the launcher images, carrying
// the payload, the version texts, the icon and the manifest; where the
// images come from; and what it refuses. The executables are only read
// here, never run (the Windows suite runs them).
#include "tests/tools/onefile_harness.h"
#include "tests/support/labelled_cases.h"

#include <fstream>

namespace {

constexpr uint16_t machine_i386 = 0x014C;
constexpr uint16_t machine_amd64 = 0x8664;
constexpr uint16_t image_executable = 0x0002;
constexpr uint16_t image_dll = 0x2000;

class Build : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        for (const char* arch : {"x86", "x64"}) {
            ASSERT_TRUE(fs::exists(launcher_images() / arch / "launcher_image" / "launcher.exe"))
                << "no launcher image in " << (launcher_images() / arch / "launcher_image")
                << ": build build/x86 and build/x64 first";
        }
    }

    fs::path exe_path() const { return out_dir() / "app.exe"; }

    // `onefile build ARGS -o OUT.exe --launcher-images IMAGES`; only the executable may appear.
    std::string build(std::vector<std::string> args) {
        args.insert(args.begin(), "build");
        args.insert(args.end(), {"-o", exe_path().string(), "--launcher-images", launcher_images().string()});
        const run_result result = run_onefile(args);
        EXPECT_TRUE(succeeded(result));
        EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{"app.exe"}) << "only the executable may be written";
        return result.status == 0 ? read_file(exe_path()) : std::string();
    }

    fs::path small_payload() const {
        const fs::path path = at("small.payload");
        write_file(path, make_payload_of({{L"app.dll", read_file(fixture("app_x86.dll"))}}));
        return path;
    }
};

struct arch_case {
    std::string label;
    std::string dll;
    uint16_t machine;
    uint16_t optional_magic;
};

class BuildArch : public Build, public ::testing::WithParamInterface<arch_case> {};

TEST_P(BuildArch, ExeIsAProgramOfItsArchCarryingThePayload) {
    const std::string arch = GetParam().label;
    const fs::path dll = app("app.dll", GetParam().dll);
    const fs::path files = tree("files", {{"data/greeting.txt", "hello"}, {"plugins/p.bin", filler(40000, 1)}});
    const std::string exe = build({dll.string(), files.string(), "--arch", arch, "--level", "5"});
    const fs::path payload = at("app.payload");
    ASSERT_TRUE(succeeded(run_onefile(
        {"payload", dll.string(), files.string(), "-o", payload.string(), "--arch", arch, "--level", "5"})));

    const pe_header pe = read_pe(exe);
    ASSERT_EQ(pe.fault, "");
    EXPECT_EQ(pe.machine, GetParam().machine);
    EXPECT_EQ(pe.optional_magic, GetParam().optional_magic);
    EXPECT_TRUE(pe.characteristics & image_executable);
    EXPECT_FALSE(pe.characteristics & image_dll);
    EXPECT_EQ(count_of(exe, read_file(payload)), 1u) << "the payload of the same inputs is not in the executable";

    const run_result from_exe = run_onefile({"list", exe_path().string()});
    const run_result from_payload = run_onefile({"list", payload.string()});
    ASSERT_TRUE(succeeded(from_exe));
    EXPECT_EQ(from_exe.out, from_payload.out);
    EXPECT_EQ(from_exe.out, std::to_string(fs::file_size(dll)) + "\tapp.dll\n5\tdata\\greeting.txt\n40000\tplugins\\p.bin\n");

    ASSERT_TRUE(succeeded(run_onefile({"extract", exe_path().string(), at("extracted").string()})));
    EXPECT_TRUE(files_below(at("extracted")) == (std::map<std::string, std::string>{
                                                    {"app.dll", read_file(dll)},
                                                    {"data/greeting.txt", "hello"},
                                                    {"plugins/p.bin", filler(40000, 1)}}));
}

INSTANTIATE_TEST_SUITE_P(Arch, BuildArch,
                         ::testing::Values(arch_case{"x86", "app_x86.dll", machine_i386, 0x10B},
                                           arch_case{"x64", "app_x64.dll", machine_amd64, 0x20B}),
                         [](const ::testing::TestParamInfo<arch_case>& info) { return info.param.label; });

TEST_F(Build, PayloadFileIsEmbeddedByteForByte) {
    // Not what `onefile payload` would write: no DLL first, a wide window.
    const std::vector<archive_item> entries = {{"readme.txt", "read me"}, {"sub\\blob", filler(70000, 12)}};
    std::vector<archive_entry> raw;
    for (const archive_item& entry : entries) raw.push_back({units_of(entry.name), entry.data});
    const std::string payload = make_payload(make_frame(make_archive(raw), 21));
    write_file(at("hand.payload"), payload);

    const std::string exe = build({"--payload", at("hand.payload").string()});
    EXPECT_EQ(count_of(exe, payload), 1u);
    EXPECT_EQ(read_pe(exe).machine, machine_i386) << "x86 is the default";
    const run_result listed = run_onefile({"list", exe_path().string()});
    ASSERT_TRUE(succeeded(listed));
    EXPECT_EQ(listed.out, listing_of(entries));
}

// A ready payload stays byte for byte and unchecked, but a name that the
// launcher will refuse is named in a warning (exit status 0).
TEST_F(Build, PayloadWithNamesTheLauncherRefusesIsBuiltWithAWarning) {
    const std::vector<archive_item> entries = {{"app.dll", "x"}, {"..\\up.txt", "u"}, {"ok\\nul.txt", "n"}};
    std::vector<archive_entry> raw;
    for (const archive_item& entry : entries) raw.push_back({units_of(entry.name), entry.data});
    const std::string payload = make_payload(make_frame(make_archive(raw)));
    write_file(at("unsafe.payload"), payload);
    const run_result result = run_onefile({"build", "--payload", at("unsafe.payload").string(), "-o",
                                           exe_path().string(), "--launcher-images", launcher_images().string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(count_of(read_file(exe_path()), payload), 1u);
    EXPECT_EQ(result.err,
              "onefile: warning: the launcher will refuse to extract '..\\up.txt': the name has a '.' or '..' part\n"
              "onefile: warning: the launcher will refuse to extract 'ok\\nul.txt': the name has a part that Windows "
              "reserves for a device\n");

    // A clean one builds without a word.
    const run_result clean = run_onefile({"build", "--payload", small_payload().string(), "-o",
                                          exe_path().string(), "--launcher-images", launcher_images().string()});
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
}

struct texts {
    std::string label;
    std::string company;
    std::string product;
};

class VersionTexts : public Build, public ::testing::WithParamInterface<texts> {};

TEST_P(VersionTexts, ReachTheVersionResourceUnchanged) {
    const std::string exe = build({"--payload", small_payload().string(), "--company", GetParam().company,
                                   "--product", GetParam().product, "--version", "7.65535.0.300"});
    EXPECT_EQ(version_text(exe, "CompanyName"), GetParam().company);
    EXPECT_EQ(version_text(exe, "ProductName"), GetParam().product);
    EXPECT_EQ(version_text(exe, "FileVersion"), "7.65535.0.300");
    EXPECT_EQ(version_text(exe, "ProductVersion"), "7.65535.0.300");
    EXPECT_EQ(fixed_file_version(exe), "7.65535.0.300");
    EXPECT_GE(count_of(exe, utf16le(GetParam().company)), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VersionTexts,
    // Characters that string literals, resource scripts and format strings treat specially.
    ::testing::Values(texts{"escapes", "Acme \"Quoted\" Back\\slash", "100% %s %d {x} \\n 'tick' #define"},
                      texts{"beyond_ascii", "Zörbel Ünïcode", "日本 App 😀"}),
    [](const ::testing::TestParamInfo<texts>& info) { return info.param.label; });

// Windows starts an executable by its extension: an output named otherwise
// is written, with a warning; .exe in any case is the name it wants.
TEST_F(Build, AnOutputNotEndingInExeIsWrittenWithAWarning) {
    const std::string dll = fixture("app_x86.dll").string();
    const struct {
        const char* name;
        bool warned;
    } rows[] = {{"tool", true}, {"tool.ex", true}, {"tool.exe.txt", true}, {"tool.exe", false}, {"TOOL.EXE", false}};
    for (const auto& r : rows) {
        const fs::path output = out_dir() / r.name;
        const run_result result =
            run_onefile({"build", dll, "-o", output.string(), "--launcher-images", launcher_images().string()});
        EXPECT_TRUE(succeeded(result)) << r.name << ": " << result.err;
        EXPECT_TRUE(fs::exists(output)) << r.name;
        const std::string warning =
            "onefile: warning: " + output.string() + " does not end in .exe: Windows starts an executable only by that name\n";
        EXPECT_EQ(result.err.find(warning) != std::string::npos, r.warned) << r.name << ": " << result.err;
    }
}

TEST_F(Build, ProductDefaultsToTheDllNameAndVersionTo1000) {
    const std::string exe = build({app("Frobnicator.dll").string()});
    EXPECT_EQ(version_text(exe, "ProductName"), "Frobnicator");
    EXPECT_EQ(fixed_file_version(exe), "1.0.0.0");
}

TEST_F(Build, ShortVersionsArePaddedWithZeros) {
    for (const auto& [given, fixed] : {std::pair{"1", "1.0.0.0"}, std::pair{"2.65535", "2.65535.0.0"}}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(fixed_file_version(build({"--payload", small_payload().string(), "--version", given})), fixed);
    }
}

TEST_F(Build, GivenIconReplacesTheDefault) {
    const std::vector<std::string> default_images = icon_images(read_file(ONEFILE_ICON));
    ASSERT_FALSE(default_images.empty());

    const std::string plain = build({"--payload", small_payload().string()});
    for (const std::string& image : default_images) EXPECT_EQ(count_of(plain, image), 1u) << "default icon missing";

    write_file(at("noisy.ico"), noisy_icon());
    const std::string custom = build({"--payload", small_payload().string(), "--icon", at("noisy.ico").string()});
    EXPECT_EQ(count_of(custom, icon_images(noisy_icon())[0]), 1u) << "the given icon is missing";
    for (const std::string& image : default_images) EXPECT_EQ(count_of(custom, image), 0u) << "default icon kept";
}

// Refusals that the launcher images cannot excuse: they are all there.
struct bad_build {
    std::string label;
    std::vector<std::string> options;
    std::vector<std::string> needles;
};

class BadBuild : public Build, public ::testing::WithParamInterface<bad_build> {};

TEST_P(BadBuild, IsRefused) {
    write_file(at("notanicon.ico"), "just text\n");
    write_file(at("broken.ico"), std::string("\0\0\x01\0\x01\0", 6));
    write_file(at("picture.ico"), std::string("\x89PNG\r\n\x1a\n", 8) + filler(200, 3));
    std::vector<std::string> args = {"build", app().string(), "-o", exe_path().string(), "--launcher-images", launcher_images().string()};
    for (const std::string& option : GetParam().options) {
        args.push_back(option.rfind("@", 0) == 0 ? at(option.substr(1)).string() : option);
    }
    EXPECT_TRUE(refused(run_onefile(args), GetParam().needles));
    EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadBuild,
    ::testing::Values(bad_build{"version_five_parts", {"--version", "1.2.3.4.5"}, {"version"}},
                      bad_build{"version_empty_part", {"--version", "1..2"}, {"version"}},
                      bad_build{"version_trailing_dot", {"--version", "1.2."}, {"version"}},
                      bad_build{"version_leading_dot", {"--version", ".1"}, {"version"}},
                      bad_build{"version_word", {"--version", "x"}, {"version"}},
                      bad_build{"version_hex", {"--version", "0x10"}, {"version"}},
                      bad_build{"version_negative", {"--version", "-1"}, {"version"}},
                      bad_build{"version_too_big", {"--version", "70000"}, {"version"}},
                      bad_build{"version_part_too_big", {"--version", "1.65536"}, {"version"}},
                      bad_build{"version_empty", {"--version", ""}, {"version"}},
                      bad_build{"icon_text", {"--icon", "@notanicon.ico"}, {"notanicon.ico"}},
                      bad_build{"icon_header_only", {"--icon", "@broken.ico"}, {"broken.ico"}},
                      bad_build{"icon_png", {"--icon", "@picture.ico"}, {"picture.ico"}},
                      bad_build{"icon_missing", {"--icon", "@absent.ico"}, {"absent.ico"}},
                      bad_build{"arch_other", {"--arch", "arm64"}, {"arch", "arm64"}},
                      bad_build{"level_out_of_range", {"--level", "23"}, {"level"}},
                      bad_build{"unknown_option", {"--bogus"}, {"--bogus"}}),
    [](const ::testing::TestParamInfo<bad_build>& info) { return info.param.label; });

// --arch is a check: without it the application's own architecture is taken.
TEST_F(Build, AppOfTheOtherArchThanArchIsRefused) {
    const fs::path wide = app("wide.dll", "app_x64.dll");
    EXPECT_TRUE(refused(run_onefile({"build", wide.string(), "-o", exe_path().string(), "--arch", "x86",
                                     "--launcher-images", launcher_images().string()}),
                        {"wide.dll"}));
    EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{});
}

// A section of a PE image as its header states it.
struct section_info {
    bool found = false;
    uint32_t rva = 0, virtual_size = 0, raw_at = 0, raw_size = 0, characteristics = 0;
};

section_info section_named(const std::string& image, const std::string& name) {
    section_info info;
    const uint32_t pe = le32(image, 0x3C);
    const size_t table = pe + 24 + le16(image, pe + 20);
    for (uint16_t i = 0; i < le16(image, pe + 6); i++) {
        const size_t header = table + 40 * i;
        if (image.compare(header, name.size(), name) != 0 || (name.size() < 8 && image[header + name.size()] != '\0')) continue;
        info = {true, le32(image, header + 12), le32(image, header + 8), le32(image, header + 20), le32(image, header + 16),
                le32(image, header + 36)};
    }
    return info;
}

// The text at RVA inside SECTION, UTF-16 up to its zero.
std::string text_at(const std::string& image, const section_info& section, uint32_t rva) {
    std::u16string text;
    for (size_t at = section.raw_at + (rva - section.rva); le16(image, at) != 0; at += 2) text.push_back(le16(image, at));
    return to_utf8(text);
}

// The first MiB of a file: enough for the headers and the descriptor of an
// executable whose payload is too large to read here whole.
std::string file_start(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(1 << 20, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Up to 1 GiB a payload goes into the image, beyond it after the image's last
// section; on x86 too, whose address space the image shares (the rule does
// not look at the architecture). The payloads are sparse files; the
// executables are not.
TEST_F(Build, PayloadPastOneGibGoesAfterTheImage) {
    const uint64_t bound = uint64_t{1} << 30;
    struct row {
        const char* arch;
        uint64_t size;
        bool appended;
    };
    for (const row r : {row{"x86", bound, false}, row{"x86", bound + 1, true}}) {
        SCOPED_TRACE(std::string(r.arch) + ", " + std::to_string(r.size) + " bytes");
        const fs::path huge = at("huge.payload");
        write_file(huge, "VQJ");
        fs::resize_file(huge, r.size);
        ASSERT_TRUE(succeeded(run_onefile({"build", "--payload", huge.string(), "-o", exe_path().string(), "--arch",
                                           r.arch, "--launcher-images", launcher_images().string()})));
        fs::remove(huge);
        const std::string start = file_start(exe_path());
        const size_t descriptor = start.find(std::string("onefile:payload\0", 16));
        ASSERT_NE(descriptor, std::string::npos);
        EXPECT_EQ(le64(start, descriptor + 32), r.size);
        EXPECT_EQ(le64(start, descriptor + 40) != 0, r.appended) << "the payload's offset in the file";
        EXPECT_EQ(le32(start, descriptor + 16) != 0, !r.appended) << "the payload's address in the image";
        const section_info data = section_named(start, ".onefile");
        EXPECT_EQ(fs::file_size(exe_path()), r.appended ? data.raw_at + data.raw_size + r.size
                                                        : data.raw_at + data.raw_size);
        fs::remove(exe_path());
    }
}

// A root of launcher images whose x86 image, in FOLDER below x86, is CONTENT
// (none when empty).
fs::path images_with(const fs::path& root, const std::string& content, const std::string& folder = "launcher_image") {
    fs::create_directories(root / "x86" / folder);
    if (!content.empty()) write_file(root / "x86" / folder / "launcher.exe", content);
    return root;
}

fs::path real_image(const std::string& arch) { return launcher_images() / arch / "launcher_image" / "launcher.exe"; }

TEST_F(Build, MissingOrUnusableImageIsRefusedInOneLine) {
    const std::string payload = small_payload().string();
    const std::string image = read_file(real_image("x86"));
    std::string unmarked = image;
    unmarked.replace(unmarked.find("onefile:payload"), 15, "somefile:payloa");
    std::string with_symbols = image;
    with_symbols += std::string(512, 's');  // data after the last section
    const std::vector<std::pair<std::string, fs::path>> roots = {
        {"noimages", at("noimages")},
        {"x86/launcher_image/launcher.exe", images_with(at("empty"), "")},
        {"not a usable launcher image", images_with(at("text"), "MZ but nothing else")},
        {"not a usable launcher image", images_with(at("dll"), read_file(fixture("app_x86.dll")))},
        {"descriptor", images_with(at("unmarked"), unmarked)},
        {"after its last section", images_with(at("trailing"), with_symbols)},
        {"not a usable launcher image", images_with(at("headers_only"), image.substr(0, 0x400))},
        {"not a usable launcher image", images_with(at("cut_short"), image.substr(0, image.size() - 1))},
        // A program of the other architecture in the x86 place.
        {"not a usable launcher image", images_with(at("wrong_arch"), "")},
        // The older folder is read when the current one holds no image...
        {"not a usable launcher image", images_with(images_with(at("older_bad"), ""), "MZ but nothing else", "kit")},
        // ...and not when it does: a good image there excuses nothing.
        {"not a usable launcher image",
         images_with(images_with(at("both"), "MZ but nothing else"), image, "kit")},
    };
    copy_to(real_image("x64"), at("wrong_arch") / "x86" / "launcher_image" / "launcher.exe");
    for (const auto& [needle, root] : roots) {
        SCOPED_TRACE(root.string());
        EXPECT_TRUE(refused(run_onefile({"build", "--payload", payload, "-o", exe_path().string(), "--launcher-images",
                                         root.string()}),
                            {needle}));
        EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{});
    }
}

TEST_F(Build, LauncherImagesOptionWinsOverEnvironment) {
    const std::string payload = small_payload().string();
    const std::vector<std::string> args = {"build", "--payload", payload, "-o", exe_path().string()};

    EXPECT_TRUE(succeeded(run_onefile(args, {{"ONEFILE_LAUNCHER_IMAGES", launcher_images().string()}})));
    fs::remove(exe_path());
    EXPECT_TRUE(refused(run_onefile(args, {{"ONEFILE_LAUNCHER_IMAGES", at("noimages").string()}}), {"noimages"}));
    EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{});
    std::vector<std::string> with_option = args;
    with_option.insert(with_option.end(), {"--launcher-images", launcher_images().string()});
    EXPECT_TRUE(succeeded(run_onefile(with_option, {{"ONEFILE_LAUNCHER_IMAGES", at("noimages").string()}})));
    EXPECT_EQ(read_pe(read_file(exe_path())).machine, machine_i386);
}

// Command lines, environments and trees made for an older onefile, which
// called the launcher images "kits": each gives the bytes that the current
// spelling gives.
TEST_F(Build, OlderSpellingsGiveTheSameBytes) {
    const std::string payload = small_payload().string();
    const std::vector<std::string> base = {"build", "--payload", payload, "-o", exe_path().string()};
    std::vector<std::string> current = base;
    current.insert(current.end(), {"--launcher-images", launcher_images().string()});
    ASSERT_TRUE(succeeded(run_onefile(current)));
    const std::string want = read_file(exe_path());
    fs::remove(exe_path());

    const std::string images = launcher_images().string();
    const std::string older_tree = images_with(at("older_tree"), read_file(real_image("x86")), "kit").string();
    const std::string nowhere = at("nowhere").string();
    struct row {
        const char* label;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const std::vector<row> rows = {
        {"--kits DIR", {"--kits", images}, {}},
        {"--kits=DIR", {"--kits=" + images}, {}},
        {"ONEFILE_KITS", {}, {{"ONEFILE_KITS", images}}},
        {"ONEFILE_KITS under an empty ONEFILE_LAUNCHER_IMAGES", {}, {{"ONEFILE_LAUNCHER_IMAGES", ""}, {"ONEFILE_KITS", images}}},
        {"ONEFILE_LAUNCHER_IMAGES before ONEFILE_KITS", {},
         {{"ONEFILE_LAUNCHER_IMAGES", images}, {"ONEFILE_KITS", nowhere}}},
        {"--launcher-images before ONEFILE_KITS", {"--launcher-images", images}, {{"ONEFILE_KITS", nowhere}}},
        {"x86/kit/launcher.exe by --launcher-images", {"--launcher-images", older_tree}, {}},
        {"x86/kit/launcher.exe by --kits", {"--kits", older_tree}, {}},
        {"x86/kit/launcher.exe by ONEFILE_KITS", {}, {{"ONEFILE_KITS", older_tree}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        std::vector<std::string> args = base;
        args.insert(args.end(), r.options.begin(), r.options.end());
        ASSERT_TRUE(succeeded(run_onefile(args, r.env)));
        EXPECT_TRUE(read_file(exe_path()) == want) << "other bytes than with --launcher-images";
        fs::remove(exe_path());
    }

    // One option under two spellings is still one option given twice.
    std::vector<std::string> twice = current;
    twice.insert(twice.end(), {"--kits", images});
    EXPECT_TRUE(refused(run_onefile(twice), {"--launcher-images is given twice"}));
    EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{});
}

// The cross tools run elsewhere; a relative root still means the one below
// the directory onefile was started in.
TEST_F(Build, RelativeLauncherImagesRootIsTakenFromTheCurrentDirectory) {
    const std::string relative = fs::relative(launcher_images(), fs::current_path()).string();
    ASSERT_FALSE(fs::path(relative).is_absolute());
    EXPECT_TRUE(succeeded(run_onefile(
        {"build", "--payload", small_payload().string(), "-o", exe_path().string(), "--launcher-images", relative})));
    EXPECT_EQ(read_pe(read_file(exe_path())).machine, machine_i386);
}

TEST_F(Build, WithoutOptionOrEnvironmentTheSourceTreeBuildIsUsed) {
    ASSERT_TRUE(fs::exists(fs::path(ONEFILE_DEFAULT_LAUNCHER_IMAGES) / "x86" / "launcher_image"))
        << "the compiled-in root " << ONEFILE_DEFAULT_LAUNCHER_IMAGES << " has no x86 launcher image";
    EXPECT_TRUE(succeeded(run_onefile({"build", "--payload", small_payload().string(), "-o", exe_path().string()})));
    EXPECT_EQ(read_pe(read_file(exe_path())).machine, machine_i386);
}

}  // namespace

namespace {

// The descriptor the launcher reads (payload/build_data.h) leads to the
// payload and the texts, inside a section that is initialized, readable and
// not writable, starting on a page of the file: the launcher reads them in
// place. A payload placed after the image lies right after that section, the
// file's last, and nowhere else.
TEST_F(Build, DescriptorLeadsToPayloadAndTextsInReadOnlyData) {
    for (const std::string arch : {"x86", "x64"}) {
        for (const std::string layout : {"section", "appended"}) {
            SCOPED_TRACE(arch + ", " + layout);
            const std::string exe = build({"--payload", small_payload().string(), "--arch", arch, "--company",
                                           "Zörbel 😀", "--product", "Prod", "--version", "3.4", "--layout", layout});
            const size_t descriptor = exe.find(std::string("onefile:payload\0", 16));
            ASSERT_NE(descriptor, std::string::npos);
            const section_info rdata = section_named(exe, ".rdata");
            ASSERT_TRUE(rdata.found);
            EXPECT_TRUE(descriptor >= rdata.raw_at && descriptor < rdata.raw_at + rdata.raw_size)
                << "descriptor outside .rdata";

            const section_info data = section_named(exe, ".onefile");
            ASSERT_TRUE(data.found);
            EXPECT_EQ(data.characteristics, 0x40000040u) << "initialized data, read, nothing else";
            // A loader can map a section whose file offset is page-aligned straight from the file;
            // Wine reads any other into memory whole at every start.
            EXPECT_EQ(data.raw_at % 4096, 0u) << "the section starts on a page of the file";
            const uint32_t payload_rva = le32(exe, descriptor + 16);
            const uint64_t payload_offset = le64(exe, descriptor + 40);
            const std::string payload = read_file(small_payload());
            EXPECT_EQ(le64(exe, descriptor + 32), payload.size());
            if (layout == "section") {
                EXPECT_EQ(payload_offset, 0u);
                ASSERT_GE(payload_rva, data.rva);
                ASSERT_LE(payload_rva - data.rva + payload.size(), data.virtual_size);
                EXPECT_EQ(exe.substr(data.raw_at + (payload_rva - data.rva), payload.size()), payload);
                EXPECT_EQ(exe.size(), data.raw_at + data.raw_size) << "nothing after the last section";
            } else {
                EXPECT_EQ(payload_rva, 0u);
                EXPECT_EQ(payload_offset, data.raw_at + data.raw_size);
                EXPECT_EQ(exe.size(), payload_offset + payload.size()) << "the payload ends the file";
                EXPECT_EQ(exe.substr(payload_offset), payload);
            }
            EXPECT_EQ(text_at(exe, data, le32(exe, descriptor + 20)), "Zörbel 😀");
            EXPECT_EQ(text_at(exe, data, le32(exe, descriptor + 24)), "Prod");
            EXPECT_EQ(text_at(exe, data, le32(exe, descriptor + 28)), "3.4");
            fs::remove(exe_path());
        }
    }
}

// The requested level of the manifest in the resource section (not of one
// that a packed program carries).
std::string requested_level(const std::string& exe) {
    const section_info rsrc = section_named(exe, ".rsrc");
    const std::string resources = rsrc.found ? exe.substr(rsrc.raw_at, rsrc.raw_size) : "";
    const std::string key = "<requestedExecutionLevel level=\"";
    const size_t at = resources.find(key);
    if (at == std::string::npos) return "<no requestedExecutionLevel>";
    return resources.substr(at + key.size(), resources.find('"', at + key.size()) - at - key.size());
}

TEST_F(Build, ExecutionLevelReachesTheManifest) {
    EXPECT_EQ(requested_level(build({"--payload", small_payload().string()})), "requireAdministrator");
    for (const std::string level : {"asInvoker", "highestAvailable", "requireAdministrator"}) {
        fs::remove(exe_path());
        EXPECT_EQ(requested_level(build({"--payload", small_payload().string(), "--execution-level", level})), level);
    }
    fs::remove(exe_path());
    EXPECT_TRUE(refused(run_onefile({"build", "--payload", small_payload().string(), "-o", exe_path().string(),
                                     "--launcher-images", launcher_images().string(), "--execution-level", "admin"}),
                        {"--execution-level"}));
    EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{});
}

// A program's executable asks Windows for what the program asks (the invoker's
// rights when it names none, or its manifest cannot be read), a DLL
// application's for administrator rights; --execution-level decides over
// both. onefile says which and why; a console executable that asks for
// administrator rights gets a warning, a windowed one does not.
TEST_F(Build, ExecutionLevelIsTheProgramsOwnUnlessGiven) {
    // The program's section data cut off: its resources lie past its end.
    const std::string whole = read_file(fixture("admin_x64.exe"));
    write_file(at("cut_x64.exe"), whole.substr(0, whole.size() / 2));
    const std::string own = ": the program's own", unreadable = ": the program's manifest is unreadable, so it counts as naming none";
    const std::string dll = ": a DLL application's default";
    auto level = [](const std::string& name) { return std::vector<std::string>{"--execution-level", name}; };
    struct row {
        std::string label;
        std::string fixture;
        std::vector<std::string> options;
        std::string level;
        std::string why;
        bool warned;
        std::string unreadable_resources = "";  // the warning of a program whose resources cannot be read
    };
    // Cut short, the program's icon and version count as absent too.
    const std::string cut_resources =
        "onefile: warning: cannot read the program's resources (section 3 ('.rdata') has its file data past the end of "
        "the file); its icon and version count as absent\n";
    const std::vector<row> rows = {
        {"no_manifest", "program_x86.exe", {}, "asInvoker", own, false},
        {"require_administrator", "admin_x64.exe", {}, "requireAdministrator", own, true},
        {"highest_available", "highest_x86.exe", {}, "highestAvailable", own, true},
        {"malformed_manifest", "malformed_manifest_x64.exe", {}, "asInvoker", unreadable, false},
        {"cut_short", "@cut_x64.exe", {}, "asInvoker", unreadable, false, cut_resources},
        {"manifest_naming_none", "no_level_x86.exe", {}, "asInvoker", own, false},
        {"windowed_administrator", "windowed_admin_x64.exe", {}, "requireAdministrator", own, false},
        {"dll", "app_x86.dll", {}, "requireAdministrator", dll, false},
        {"no_manifest_given", "program_x86.exe", level("requireAdministrator"), "requireAdministrator", "", true},
        {"require_administrator_given", "admin_x64.exe", level("asInvoker"), "asInvoker", "", false},
        {"highest_available_given", "highest_x86.exe", level("requireAdministrator"), "requireAdministrator", "", true},
        {"malformed_manifest_given", "malformed_manifest_x64.exe", level("highestAvailable"), "highestAvailable", "", true},
        {"windowed_administrator_given", "windowed_admin_x64.exe", level("highestAvailable"), "highestAvailable", "", false},
        {"dll_given", "app_x86.dll", level("asInvoker"), "asInvoker", "", false},
        {"administrator_made_windowed", "admin_x64.exe", {"--windowed"}, "requireAdministrator", own, false},
        {"windowed_administrator_made_console", "windowed_admin_x64.exe", {"--console"}, "requireAdministrator", own, true},
        {"dll_made_console", "app_x86.dll", {"--console"}, "requireAdministrator", dll, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        fs::remove(exe_path());
        const fs::path application = r.fixture[0] == '@' ? at(r.fixture.substr(1)) : fixture(r.fixture);
        std::vector<std::string> args = {"build", application.string(), "-o", exe_path().string(), "--launcher-images",
                                         launcher_images().string()};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const run_result result = run_onefile(args);
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(requested_level(read_file(exe_path())), r.level);
        const size_t second_line = result.out.find('\n') + 1;
        EXPECT_EQ(result.out.substr(second_line), "onefile: execution level " + r.level + r.why + "\n");
        EXPECT_EQ(result.err, (r.warned ? "onefile: warning: this console executable asks for administrator rights (" +
                                              r.level + "): an unelevated console can neither wait for it nor show its output\n"
                                        : "") + r.unreadable_resources);
    }
}

// A ready payload's program asks for what it asks, as when packed from its file.
TEST_F(Build, ReadyPayloadOfAProgramAsksForTheProgramsLevel) {
    struct row {
        std::string fixture;
        std::string level;
        std::string why;
    };
    for (const row& r : {row{"admin_x64.exe", "requireAdministrator", "the program's own"},
                         row{"program_x86.exe", "asInvoker", "the program's own"},
                         row{"malformed_manifest_x64.exe", "asInvoker", "the program's manifest is unreadable, so it counts as naming none"},
                         row{"app_x86.dll", "requireAdministrator", "a DLL application's default"}}) {
        SCOPED_TRACE(r.fixture);
        fs::remove(exe_path());
        const fs::path payload = at("ready.payload");
        write_file(payload, make_payload_of({{L"first", read_file(fixture(r.fixture))}, {L"data.txt", "d"}}));
        const run_result result = run_onefile({"build", "--payload", payload.string(), "-o", exe_path().string(),
                                               "--launcher-images", launcher_images().string()});
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result.out, "onefile: execution level " + r.level + ": " + r.why + "\n");
        EXPECT_EQ(requested_level(read_file(exe_path())), r.level);
    }
}

// Same input, same bytes: from another directory, under another name, with
// no PATH at all (nothing but onefile runs), and through a payload file.
TEST_F(Build, SameInputGivesTheSameBytes) {
    const fs::path dll = app("app.dll", "app_x64.dll");
    const fs::path files = tree("files", {{"a/b.txt", "b"}, {"c.bin", filler(5000, 4)}});
    const std::vector<std::string> options = {"--arch", "x64", "--company", "C", "--version", "2.0",
                                              "--launcher-images", launcher_images().string()};
    auto build_to = [&](const fs::path& out, const std::vector<std::pair<std::string, std::string>>& env) {
        std::vector<std::string> args = {"build", dll.string(), files.string(), "-o", out.string()};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_TRUE(succeeded(run_onefile(args, env)));
        return read_file(out);
    };
    const std::string first = build_to(at("one.exe"), {});
    EXPECT_EQ(build_to(out_dir() / "two.exe", {}), first);
    EXPECT_EQ(build_to(at("three.exe"), {{"PATH", "/nonexistent"}}), first);

    ASSERT_TRUE(succeeded(run_onefile({"payload", dll.string(), files.string(), "-o", at("p.bin").string(), "--arch", "x64"})));
    // --level tells what the ready payload was packed at (the default, 19), which the executable records.
    std::vector<std::string> args = {"build", "--payload", at("p.bin").string(), "-o", at("four.exe").string(),
                                     "--product", "app", "--level", "19"};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_TRUE(succeeded(run_onefile(args)));
    EXPECT_EQ(read_file(at("four.exe")), first);
}

}  // namespace

// The PE optional header's Subsystem: 2 windowed, 3 console.
uint16_t subsystem_of(const std::string& image) { return le16(image, le32(image, 0x3C) + 24 + 68); }

// The build data descriptor's flags word.
uint32_t flags_of(const std::string& image) {
    return le32(image, image.find(std::string("onefile:payload\0", 16)) + 84);
}

// A program is packed as it is: flagged for the launcher to start it, with
// the program's own subsystem unless --console or --windowed says otherwise,
// for the program's own architecture unless --arch (a check) names it.
TEST_F(Build, ProgramIsPackedAsAProgramWithItsOwnSubsystemAndArchitecture) {
    struct row {
        std::string label;
        std::string fixture;
        std::vector<std::string> options;
        uint16_t machine;
        uint16_t subsystem;
        std::string said;
    };
    const std::vector<row> rows = {
        {"console_x86", "program_x86.exe", {}, machine_i386, 3, "a program (console, x86: the program's own architecture)"},
        {"console_x64", "program_x64.exe", {}, machine_amd64, 3, "a program (console, x64: the program's own architecture)"},
        {"console_x64_checked", "program_x64.exe", {"--arch", "x64"}, machine_amd64, 3, "a program (console, x64)"},
        {"windowed", "windowed_x86.exe", {}, machine_i386, 2, "a program (windowed, x86: the program's own architecture)"},
        {"console_made_windowed", "program_x86.exe", {"--windowed"}, machine_i386, 2,
         "a program (windowed, x86: the program's own architecture)"},
        {"windowed_made_console", "windowed_x86.exe", {"--console"}, machine_i386, 3,
         "a program (console, x86: the program's own architecture)"},
        {"windowed_with_dialog", "windowed_x86.exe", {"--failure-dialog"}, machine_i386, 2,
         "a program (windowed, x86: the program's own architecture)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        fs::remove(exe_path());
        const fs::path program = app("tool.exe", r.fixture);
        std::vector<std::string> args = {"build", program.string(), tree("files", {{"data.txt", "d"}}).string(), "-o",
                                         exe_path().string(), "--launcher-images", launcher_images().string()};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const run_result result = run_onefile(args);
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result.out, "onefile: packed " + program.string() + " as " + r.said +
                                  "\nonefile: execution level asInvoker: the program's own\n");
        const std::string exe = read_file(exe_path());
        EXPECT_EQ(read_pe(exe).machine, r.machine);
        EXPECT_EQ(read_pe(exe).characteristics & image_dll, 0);
        EXPECT_EQ(subsystem_of(exe), r.subsystem);
        EXPECT_EQ(flags_of(exe) & 4u, 4u) << "the program flag";
        EXPECT_EQ((flags_of(exe) & 1u) != 0, r.label == "windowed_with_dialog") << "the failure dialog flag";
        // The program goes first, as a DLL would.
        EXPECT_EQ(run_onefile({"list", exe_path().string()}).out,
                  std::to_string(fs::file_size(fixture(r.fixture))) + "\ttool.exe\n1\tdata.txt\n");
    }
}

// A program that ships inside its tree (bin\tool.exe beside lib\) is packed
// once, at its place there, and first: it starts from bin\ and finds ..\lib.
// One at the tree's top keeps its name, however its path is written.
TEST_F(Build, ApplicationInsideItsDirectoryKeepsItsPlaceAndIsPackedOnce) {
    const fs::path dist = tree("dist", {{"lib/data.txt", "d"}, {"share/readme.txt", "rm"}});
    fs::create_directories(dist / "bin");
    fs::copy_file(fixture("program_x64.exe"), dist / "bin" / "tool.exe");
    fs::copy_file(fixture("program_x64.exe"), dist / "top.exe");
    const std::string size = std::to_string(fs::file_size(fixture("program_x64.exe")));
    const std::string rest = "1\tlib\\data.txt\n2\tshare\\readme.txt\n";
    struct row {
        std::string label;
        fs::path program;
        std::string listed;
    };
    const std::vector<row> rows = {
        {"in bin", dist / "bin" / "tool.exe", size + "\tbin\\tool.exe\n" + rest + size + "\ttop.exe\n"},
        {"in bin, by a roundabout path", dist / "share" / ".." / "bin" / "tool.exe",
         size + "\tbin\\tool.exe\n" + rest + size + "\ttop.exe\n"},
        {"at the top", dist / "top.exe", size + "\ttop.exe\n" + size + "\tbin\\tool.exe\n" + rest},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        fs::remove(exe_path());
        ASSERT_TRUE(succeeded(run_onefile({"build", r.program.string(), dist.string(), "-o", exe_path().string(),
                                           "--launcher-images", launcher_images().string()})));
        EXPECT_EQ(run_onefile({"list", exe_path().string()}).out, r.listed);
    }
}

// A DLL application stays what it was: windowed, no program flag, and the
// same bytes whether its architecture is given or taken from the DLL.
TEST_F(Build, DllKeepsItsFormAndTakesItsOwnArchitecture) {
    const fs::path wide = app("wide.dll", "app_x64.dll");
    const fs::path files = tree("files", {{"data.txt", "d"}});
    const std::string given = build({wide.string(), files.string(), "--arch", "x64"});
    fs::remove(exe_path());
    const run_result taken = run_onefile({"build", wide.string(), files.string(), "-o", exe_path().string(),
                                          "--launcher-images", launcher_images().string()});
    ASSERT_TRUE(succeeded(taken));
    EXPECT_EQ(taken.out, "onefile: packed " + wide.string() +
                             " as a DLL (windowed, x64: the DLL's own architecture)\n"
                             "onefile: execution level requireAdministrator: a DLL application's default\n");
    EXPECT_EQ(read_file(exe_path()), given) << "the DLL's architecture gives the bytes --arch gives";
    EXPECT_EQ(subsystem_of(given), 2);
    EXPECT_EQ(flags_of(given), 0u);
    fs::remove(exe_path());
    EXPECT_EQ(build({wide.string(), files.string(), "--windowed"}), given);

    // --console changes the subsystem and, through it, the checksum and the
    // image digest in the descriptor only.
    fs::remove(exe_path());
    const std::string console = build({wide.string(), files.string(), "--console"});
    ASSERT_EQ(console.size(), given.size());
    const size_t optional = le32(given, 0x3C) + 24;
    const size_t descriptor = given.find(std::string("onefile:payload\0", 16));
    ASSERT_NE(descriptor, std::string::npos);
    std::vector<size_t> differing;
    for (size_t i = 0; i < given.size(); i++) {
        if (given[i] != console[i]) differing.push_back(i);
    }
    for (size_t at : differing) {
        EXPECT_TRUE((at >= optional + 64 && at < optional + 68) || at == optional + 68 ||
                    (at >= descriptor + 92 && at < descriptor + 124))
            << "byte " << at;
    }
    EXPECT_EQ(subsystem_of(console), 3);
    EXPECT_EQ(flags_of(console), 0u);
}

// A ready payload whose first file is a program is built as a program; its
// architecture stays the x86 default.
TEST_F(Build, ReadyPayloadOfAProgramIsBuiltAsAProgram) {
    const fs::path payload = at("program.payload");
    write_file(payload, make_payload_of({{L"tool.exe", read_file(fixture("program_x86.exe"))}}));
    const run_result result = run_onefile({"build", "--payload", payload.string(), "-o", exe_path().string(),
                                           "--launcher-images", launcher_images().string()});
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result.out, "onefile: execution level asInvoker: the program's own\n");
    const std::string exe = read_file(exe_path());
    EXPECT_EQ(read_pe(exe).machine, machine_i386);
    EXPECT_EQ(subsystem_of(exe), 3);
    EXPECT_EQ(flags_of(exe), 4u);
}

// A ready payload's program that cannot be decoded past its first 64 KiB
// (the archive ends inside it) is still built as a program, whose manifest
// counts as unreadable.
TEST_F(Build, ReadyPayloadOfAProgramCutShortIsStillAProgram) {
    const std::string program = read_file(fixture("admin_x64.exe")) + std::string(100000, '\0');
    const std::string archive = make_archive({{L"tool.exe", program}});
    write_file(at("cut.payload"), make_payload(make_frame(archive.substr(0, 80000))));
    const run_result result = run_onefile({"build", "--payload", at("cut.payload").string(), "-o", exe_path().string(),
                                           "--launcher-images", launcher_images().string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "onefile: execution level asInvoker: the program's manifest is unreadable, so it counts as naming none\n");
    EXPECT_EQ(flags_of(read_file(exe_path())) & 4u, 4u) << "the program flag";
}
