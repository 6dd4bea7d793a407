// What a packed program's executable takes from the program: its icon, its
// version resource and the texts it states, and one folder for every start;
// what the options change of it (--icon, --company, --product, --version,
// --target-dir, --app-id); and that a program's unreadable resources never
// stop the build. The executables are read here, never run.
#include "tests/tools/onefile_harness.h"
#include "tests/support/labelled_cases.h"

#include <functional>

namespace {

constexpr uint32_t rt_icon = 3, rt_group_icon = 14, rt_version = 16;
// The descriptor's fields (payload/build_data.h), by their offsets after its marker.
constexpr size_t company_at = 20, product_at = 24, version_at = 28, target_spec_at = 48, keep_versions_at = 124,
                 app_id_at = 128;

class Program : public ScratchTest {
protected:
    fs::path exe_path() const { return out_dir() / "packed.exe"; }

    // `onefile build PROGRAM [FILES] ARGS -o OUT.exe --launcher-images IMAGES --level 1`.
    run_result build(const fs::path& program, const std::vector<std::string>& args, const fs::path& files = {}) {
        fs::remove(exe_path());
        std::vector<std::string> all = {"build", program.string()};
        if (!files.empty()) all.push_back(files.string());
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"-o", exe_path().string(), "--launcher-images", launcher_images().string(), "--level", "1"});
        return run_onefile(all);
    }
};

// The first icon group of an image in resource order (the one Explorer
// shows), and the images it names, by number.
struct icon_group {
    std::string group;
    std::map<uint32_t, std::string> images;
};

icon_group first_icon_group(const std::string& image) {
    icon_group icon;
    for (const image_resource& resource : resources_in(image)) {
        if (resource.type == rt_group_icon) {
            icon.group = resource.data;
            break;
        }
    }
    for (size_t i = 0; icon.group.size() >= 6 && i < le16(icon.group, 4); i++) {
        const uint16_t id = le16(icon.group, 6 + 14 * i + 12);
        icon.images[id] = resource_data(image, rt_icon, id);
    }
    return icon;
}

size_t count_of_type(const std::string& image, uint32_t type) {
    size_t count = 0;
    for (const image_resource& resource : resources_in(image)) count += resource.type == type;
    return count;
}

// The images of the executable's one icon group, in group order.
std::vector<std::string> group_images(const std::string& image) {
    std::vector<std::string> images;
    for (const auto& entry : first_icon_group(image).images) images.push_back(entry.second);
    return images;
}

// The fixed product version (VS_FIXEDFILEINFO) as "a.b.c.d".
std::string fixed_product_version(const std::string& version) {
    const size_t at = version.find("\xBD\x04\xEF\xFE");
    if (at == std::string::npos || at + 24 > version.size()) return "<no VS_FIXEDFILEINFO>";
    const uint32_t high = le32(version, at + 16), low = le32(version, at + 20);
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
           std::to_string(low & 0xFFFF);
}

// The line onefile says after the first one, about what it took.
std::string second_line(const std::string& out) {
    const size_t start = out.find('\n') + 1;
    return out.substr(start, out.find('\n', start) + 1 - start);
}

// A program as a resource compiler links it, both architectures, windowed
// and console: its first icon group (a named one, before a numbered one)
// with its images and its version resource byte for byte, its texts in the
// build data and its one folder.
TEST_F(Program, TakesTheProgramsIconAndVersionResource) {
    for (const std::string name : {"widget_x64.exe", "widget_x86.exe"}) {
        SCOPED_TRACE(name);
        const std::string program = read_file(fixture(name));
        const icon_group own = first_icon_group(program);
        ASSERT_EQ(own.images.size(), 3u) << "the fixture's first group holds edge.ico's three images";
        ASSERT_EQ(count_of_type(program, rt_group_icon), 2u);

        const run_result result = build(fixture(name), {});
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(second_line(result.out),
                  "onefile: icon and version from the program: Acme Widgets, Inc. / Widget Studio 2.5.0.17\n");
        const std::string exe = read_file(exe_path());
        const icon_group packed = first_icon_group(exe);
        EXPECT_EQ(packed.group, own.group);
        EXPECT_TRUE(packed.images == own.images) << "the images differ from the program's";
        EXPECT_EQ(count_of_type(exe, rt_group_icon), 1u);
        EXPECT_EQ(count_of_type(exe, rt_icon), 3u) << "images of another group, or onefile's, came along";
        EXPECT_EQ(resource_data(exe, rt_version, 1), resource_data(program, rt_version, 1));
        EXPECT_EQ(descriptor_text(exe, company_at), "Acme Widgets, Inc.");
        EXPECT_EQ(descriptor_text(exe, product_at), "Widget Studio");
        EXPECT_EQ(descriptor_text(exe, version_at), "2.5.0.17");
        EXPECT_EQ(descriptor_text(exe, target_spec_at), "{CACHE_DIR}\\onefile\\Acme Widgets, Inc\\Widget Studio");
    }
}

struct override_case {
    std::string label;
    std::vector<std::string> options;
    std::string company, product, version, fixed_version, product_version, fixed_product_version;
    bool own_icon;
    std::string said;
};

class ProgramOverride : public Program, public ::testing::WithParamInterface<override_case> {};

// Each option replaces its part and nothing else: the program's other
// strings stay, the texts reach the version resource, the build data and
// the folder.
TEST_P(ProgramOverride, ReplacesItsPartOnly) {
    const override_case& c = GetParam();
    write_file(at("noisy.ico"), noisy_icon());
    std::vector<std::string> options;
    for (const std::string& option : c.options) options.push_back(option == "@noisy.ico" ? at("noisy.ico").string() : option);
    const run_result result = build(fixture("widget_x64.exe"), options);
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(second_line(result.out), c.said + "\n");
    const std::string exe = read_file(exe_path());
    const std::string version = resource_data(exe, rt_version, 1);
    EXPECT_EQ(version_text(version, "CompanyName"), c.company);
    EXPECT_EQ(version_text(version, "ProductName"), c.product);
    EXPECT_EQ(version_text(version, "FileVersion"), c.version);
    EXPECT_EQ(version_text(version, "ProductVersion"), c.product_version);
    EXPECT_EQ(fixed_file_version(version), c.fixed_version);
    EXPECT_EQ(fixed_product_version(version), c.fixed_product_version);
    for (const auto& [key, kept] : {std::pair{"FileDescription", "Widget Studio editor"},
                                    std::pair{"LegalCopyright", "(c) Acme Widgets"},
                                    std::pair{"OriginalFilename", "widget.exe"}}) {
        EXPECT_EQ(version_text(version, key), kept) << key;
    }
    EXPECT_EQ(descriptor_text(exe, company_at), c.company);
    EXPECT_EQ(descriptor_text(exe, product_at), c.product);
    EXPECT_EQ(descriptor_text(exe, version_at), c.version);
    if (c.own_icon) {
        EXPECT_EQ(first_icon_group(exe).group, first_icon_group(read_file(fixture("widget_x64.exe"))).group);
    } else {
        EXPECT_EQ(group_images(exe), icon_images(noisy_icon()));
    }
}

const std::string widget_taken = "onefile: icon and version from the program: ";

INSTANTIATE_TEST_SUITE_P(
    Options, ProgramOverride,
    ::testing::Values(
        override_case{"icon", {"--icon", "@noisy.ico"}, "Acme Widgets, Inc.", "Widget Studio", "2.5.0.17", "2.5.0.17",
                      "2.5", "2.5.0.0", false,
                      "onefile: version from the program: Acme Widgets, Inc. / Widget Studio 2.5.0.17"},
        override_case{"company", {"--company", "Zörbel 😀"}, "Zörbel 😀", "Widget Studio", "2.5.0.17", "2.5.0.17", "2.5",
                      "2.5.0.0", true, widget_taken + "Zörbel 😀 / Widget Studio 2.5.0.17"},
        override_case{"empty_company", {"--company", ""}, "", "Widget Studio", "2.5.0.17", "2.5.0.17", "2.5", "2.5.0.0",
                      true, widget_taken + "Widget Studio 2.5.0.17"},
        override_case{"product", {"--product", "Renamed"}, "Acme Widgets, Inc.", "Renamed", "2.5.0.17", "2.5.0.17", "2.5",
                      "2.5.0.0", true, widget_taken + "Acme Widgets, Inc. / Renamed 2.5.0.17"},
        override_case{"version", {"--version", "4.0"}, "Acme Widgets, Inc.", "Widget Studio", "4.0", "4.0.0.0", "4.0",
                      "4.0.0.0", true, widget_taken + "Acme Widgets, Inc. / Widget Studio 4.0"},
        override_case{"all",
                      {"--icon", "@noisy.ico", "--company", "C", "--product", "P", "--version", "65535.1.2.3"},
                      "C", "P", "65535.1.2.3", "65535.1.2.3", "65535.1.2.3", "65535.1.2.3", false,
                      "onefile: version from the program: C / P 65535.1.2.3"}));

// A program that lacks a part keeps onefile's: its icon, or a version
// resource with the file's name, 1.0.0.0 and no company. A FileVersion text
// that onefile's rule does not take gives way to the fixed file version.
TEST_F(Program, APartTheProgramLacksIsOnefiles) {
    const std::vector<std::string> onefile_images = icon_images(read_file(ONEFILE_ICON));
    struct row {
        std::string fixture, name;
        bool own_icon, own_version;
        std::string company, product, version, said;
    };
    for (const row& r : {row{"program_x86.exe", "tool.exe", false, false, "", "tool", "1.0.0.0", ""},
                         row{"icon_only_x64.exe", "painter.exe", true, false, "", "painter", "1.0.0.0",
                             "onefile: icon from the program\n"},
                         row{"gadget_x86.exe", "gadget.exe", false, true, "", "Gadget", "3.1.4.1",
                             "onefile: version from the program: Gadget 3.1.4.1\n"}}) {
        SCOPED_TRACE(r.fixture);
        const fs::path program = app(r.name, r.fixture);
        const run_result result = build(program, {});
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(second_line(result.out).rfind("onefile: execution level", 0) == 0 ? "" : second_line(result.out), r.said);
        const std::string exe = read_file(exe_path());
        const std::string own = read_file(program);
        if (r.own_icon) EXPECT_EQ(first_icon_group(exe).group, first_icon_group(own).group);
        else EXPECT_EQ(group_images(exe), onefile_images);
        const std::string version = resource_data(exe, rt_version, 1);
        if (r.own_version) EXPECT_EQ(version, resource_data(own, rt_version, 1));
        else EXPECT_EQ(version_text(version, "ProductName"), r.product);
        EXPECT_EQ(descriptor_text(exe, company_at), r.company);
        EXPECT_EQ(descriptor_text(exe, product_at), r.product);
        EXPECT_EQ(descriptor_text(exe, version_at), r.version);
        EXPECT_EQ(descriptor_text(exe, target_spec_at), "{CACHE_DIR}\\onefile\\" + r.product);
    }
}

// Offsets in a copy of widget_x64.exe, found by what they hold.
size_t version_block_at(const std::string& program) {
    return program.find(utf16le("VS_VERSION_INFO")) - 6;
}
size_t first_group_at(const std::string& program) {
    return program.find(first_icon_group(program).group);
}
size_t resource_directory_at(const std::string& program) {
    return le32(program, 0x3C) + 24 + 112 + 2 * 8;  // an x64 image's resource data directory
}

struct damage_case {
    std::string label;
    std::function<void(std::string&)> damage;
    std::string warning;
    bool own_icon, own_version;
};

class DamagedProgram : public Program, public ::testing::WithParamInterface<damage_case> {};

// The program is outside input: a malformed icon group or version
// resource, or a resource tree that cannot be read, counts as absent, with
// one warning line, and the build goes on with onefile's part instead.
TEST_P(DamagedProgram, IsPackedWithOnefilesPartAndAWarning) {
    std::string program = read_file(fixture("widget_x64.exe"));
    GetParam().damage(program);
    write_file(at("widget.exe"), program);
    const run_result result = build(at("widget.exe"), {});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "onefile: warning: " + GetParam().warning + "\n");
    const std::string exe = read_file(exe_path());
    if (GetParam().own_icon) EXPECT_EQ(first_icon_group(exe).group, first_icon_group(read_file(fixture("widget_x64.exe"))).group);
    else EXPECT_EQ(group_images(exe), icon_images(read_file(ONEFILE_ICON)));
    const std::string version = resource_data(exe, rt_version, 1);
    EXPECT_EQ(version_text(version, "ProductName"), GetParam().own_version ? "Widget Studio" : "widget");
    EXPECT_EQ(descriptor_text(exe, version_at), GetParam().own_version ? "2.5.0.17" : "1.0.0.0");
}

const std::string no_image = "it names image 30583, which the program does not hold";
const std::string long_block = "a block's length leads outside the block that holds it";
const std::string tree_outside = "its resource tree lies outside its sections' file data";

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedProgram,
    ::testing::Values(
        damage_case{"version_block_too_long",
                    [](std::string& p) { p[version_block_at(p)] = '\xFF', p[version_block_at(p) + 1] = '\xFF'; },
                    "cannot read the program's version resource (" + long_block + "); it counts as absent", true, false},
        damage_case{"version_key_unterminated",
                    [](std::string& p) {
                        const size_t block = version_block_at(p);
                        p.replace(block + 6, 32, utf16le("VS_VERSION_INFOVS_VERSION_INFO").substr(0, 32));
                        p[block] = 36, p[block + 1] = 0;  // the block ends inside its key
                    },
                    "cannot read the program's version resource (a block's key is not terminated inside the block); "
                    "it counts as absent",
                    true, false},
        damage_case{"fixed_info_signature",
                    [](std::string& p) { p[p.find("\xBD\x04\xEF\xFE")] = 0; },
                    "cannot read the program's version resource (its fixed file information is no VS_FIXEDFILEINFO); "
                    "it counts as absent",
                    true, false},
        damage_case{"company_with_a_control_character",
                    [](std::string& p) { p[p.find(utf16le("Acme Widgets, Inc."))] = '\t'; },
                    "cannot read the program's version resource (its CompanyName holds a control character); it "
                    "counts as absent",
                    true, false},
        damage_case{"group_names_a_missing_image",
                    [](std::string& p) { p[first_group_at(p) + 6 + 12] = 0x77, p[first_group_at(p) + 6 + 13] = 0x77; },
                    "cannot read the program's icon group (" + no_image + "); it counts as absent", false, true},
        damage_case{"group_list_cut_short",
                    [](std::string& p) { p[first_group_at(p) + 4] = 100; },
                    "cannot read the program's icon group (its image list is cut short); it counts as absent", false,
                    true},
        damage_case{"both",
                    [](std::string& p) {
                        p[first_group_at(p) + 6 + 12] = 0x77, p[first_group_at(p) + 6 + 13] = 0x77;
                        p[version_block_at(p)] = '\xFF', p[version_block_at(p) + 1] = '\xFF';
                    },
                    "cannot read the program's icon group (" + no_image + ") and its version resource (" + long_block +
                        "); they count as absent",
                    false, false},
        damage_case{"tree_outside_the_sections",
                    [](std::string& p) { p.replace(resource_directory_at(p), 4, "\xF0\xFF\xFF\x7F", 4); },
                    "cannot read the program's icon group (" + tree_outside + ") and its version resource (" +
                        tree_outside + "); they count as absent",
                    false, false},
        damage_case{"section_table_past_the_end",
                    [](std::string& p) { p.resize(0x400); },
                    "cannot read the program's resources (section 1 ('.text') has its file data past the end of the "
                    "file); its icon and version count as absent",
                    false, false}));

struct folder_case {
    std::string label;
    std::vector<std::string> options;
    std::string spec;
};

class ProgramFolder : public Program, public ::testing::WithParamInterface<folder_case> {};

// Without --target-dir a program gets {CACHE_DIR}\onefile\COMPANY\PRODUCT,
// the texts made into folder names Windows keeps as written and a template
// reads as plain text; the version is no part of it, so that a new build
// replaces the old one.
TEST_P(ProgramFolder, NamesTheCompanyAndTheProduct) {
    const run_result result = build(app("tool.exe", "program_x86.exe"), GetParam().options);
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(descriptor_text(read_file(exe_path()), target_spec_at), GetParam().spec);
}

std::vector<std::string> texts(const std::string& company, const std::string& product) {
    return {"--company", company, "--product", product};
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProgramFolder,
    ::testing::Values(
        folder_case{"plain", texts("Acme", "Tool"), "{CACHE_DIR}\\onefile\\Acme\\Tool"},
        // Elevated starts make Administrators' folders, which unelevated ones
        // of the same user cannot add to: each kind has a folder of its own.
        folder_case{"as_invoker", {"--product", "Tool", "--execution-level", "asInvoker"}, "{CACHE_DIR}\\onefile\\Tool"},
        folder_case{"require_administrator", {"--product", "Tool", "--execution-level", "requireAdministrator"},
                    "{CACHE_DIR}\\onefile-admin\\Tool"},
        folder_case{"highest_available", {"--product", "Tool", "--execution-level", "highestAvailable"},
                    "{CACHE_DIR}\\onefile-admin\\Tool"},
        folder_case{"version_left_out", {"--company", "Acme", "--product", "Tool", "--version", "9.8.7.6"},
                    "{CACHE_DIR}\\onefile\\Acme\\Tool"},
        folder_case{"no_company", {"--product", "Tool"}, "{CACHE_DIR}\\onefile\\Tool"},
        folder_case{"empty_company", texts("", "Tool"), "{CACHE_DIR}\\onefile\\Tool"},
        folder_case{"file_name", {}, "{CACHE_DIR}\\onefile\\tool"},
        folder_case{"trailing_dots_and_spaces", texts("Acme, Inc.", "Tool .. "), "{CACHE_DIR}\\onefile\\Acme, Inc\\Tool"},
        folder_case{"leading_spaces", texts("  Acme", " .Tool"), "{CACHE_DIR}\\onefile\\Acme\\.Tool"},
        folder_case{"devices", texts("CON", "nul.txt"), "{CACHE_DIR}\\onefile\\CON_\\nul_.txt"},
        folder_case{"ports", texts("com1", "LPT9 .log"), "{CACHE_DIR}\\onefile\\com1_\\LPT9_ .log"},
        folder_case{"not_a_device", texts("CONSOLE", "COM10"), "{CACHE_DIR}\\onefile\\CONSOLE\\COM10"},
        folder_case{"braces", texts("{COMPANY}", "{PID}x{"), "{CACHE_DIR}\\onefile\\COMPANY\\PIDx"},
        folder_case{"refused_characters", texts("a<b>c:d\"e", "f/g\\h|i?j*k"), "{CACHE_DIR}\\onefile\\abcde\\fghijk"},
        folder_case{"nothing_left", texts("<>", "..."), "{CACHE_DIR}\\onefile\\program"},
        folder_case{"beyond_ascii", texts("Zörbel", "日本 😀 App"), "{CACHE_DIR}\\onefile\\Zörbel\\日本 😀 App"},
        folder_case{"capped", texts(std::string(70, 'c'), std::string(63, 'p') + " q"),
                    "{CACHE_DIR}\\onefile\\" + std::string(64, 'c') + "\\" + std::string(63, 'p')},
        // 64 characters are 65 UTF-16 units here: a pair counts as one.
        folder_case{"capped_by_characters", texts("", std::string(63, 'a') + "😀bc"),
                    "{CACHE_DIR}\\onefile\\" + std::string(63, 'a') + "😀"}));

// A given --target-dir stays as given; the record the launcher keeps in a
// cached folder takes a name the program's files may not use, which a
// per-run folder leaves free; --keep-versions works with the default.
TEST_F(Program, FolderRulesOfTheCachedModeHoldForTheDefault) {
    const fs::path program = app("tool.exe", "program_x86.exe");
    ASSERT_TRUE(succeeded(build(program, {"--target-dir", "{HOME}\\apps\\{PRODUCT}"})));
    EXPECT_EQ(descriptor_text(read_file(exe_path()), target_spec_at), "{HOME}\\apps\\{PRODUCT}");

    const fs::path files = tree("files", {{".onefile-record", "x"}});
    EXPECT_TRUE(refused(build(program, {}, files), {"record"}));
    EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{});
    EXPECT_TRUE(succeeded(build(program, {"--target-dir", "{TEMP}\\x_{RANDOM}"}, files)));

    ASSERT_TRUE(succeeded(build(program, {"--keep-versions", "3"})));
    const std::string exe = read_file(exe_path());
    EXPECT_EQ(le32(exe, exe.find(std::string("onefile:payload\0", 16)) + keep_versions_at), 3u);
}

// A windowed program whose folder is new at every start loses what Windows
// keeps by its path: a warning says so, on standard error, and the build
// goes on. A console executable, a cached folder and a DLL get none.
TEST_F(Program, PerRunFolderOfAWindowedProgramIsWarnedOf) {
    const std::string warning =
        "onefile: warning: this windowed program gets a new path at every start from its per-run --target-dir, so "
        "Windows loses its firewall rules, taskbar pins and per-application settings; leave --target-dir out for one "
        "folder\n";
    const fs::path payload = at("windowed.payload");
    write_file(payload, make_payload_of({{L"tool.exe", read_file(fixture("windowed_x86.exe"))}}));
    struct row {
        std::string label, fixture;
        std::vector<std::string> options;
        bool warned;
    };
    const std::vector<row> rows = {
        {"pid", "windowed_x86.exe", {"--target-dir", "{TEMP}\\x_{PID}"}, true},
        {"random", "windowed_x86.exe", {"--target-dir", "{CACHE_DIR}\\x\\{RANDOM}"}, true},
        {"time_us_any_case", "widget_x64.exe", {"--target-dir", "{temp}\\x_{Time_Us}"}, true},
        {"time", "windowed_x86.exe", {"--target-dir", "{HOME}\\{TIME}"}, true},
        {"console_made_windowed", "program_x86.exe", {"--windowed", "--target-dir", "{TEMP}\\x_{PID}"}, true},
        {"ready_payload", "@windowed.payload", {"--target-dir", "{TEMP}\\x_{PID}"}, true},
        {"default", "windowed_x86.exe", {}, false},
        {"cached", "windowed_x86.exe", {"--target-dir", "{CACHE_DIR}\\x\\{VERSION}"}, false},
        {"console", "program_x86.exe", {"--target-dir", "{TEMP}\\x_{PID}"}, false},
        {"windowed_made_console", "windowed_x86.exe", {"--console", "--target-dir", "{TEMP}\\x_{PID}"}, false},
        {"dll", "app_x86.dll", {"--target-dir", "{TEMP}\\x_{PID}"}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        fs::remove(exe_path());
        std::vector<std::string> args = {"build"};
        if (r.fixture[0] == '@') args.insert(args.end(), {"--payload", payload.string()});
        else args.push_back(fixture(r.fixture).string());
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.insert(args.end(), {"-o", exe_path().string(), "--launcher-images", launcher_images().string(), "--level", "1"});
        const run_result result = run_onefile(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, r.warned ? warning : "");
    }
}

// --app-id goes into the build data as a fifth text; without it the
// descriptor's field stays 0. Windows takes 1 to 128 characters without
// spaces; a DLL application names its own process itself.
TEST_F(Program, AppIdIsStoredOrRefused) {
    const fs::path program = app("tool.exe", "program_x86.exe");
    ASSERT_TRUE(succeeded(build(program, {})));
    EXPECT_EQ(descriptor_text(read_file(exe_path()), app_id_at), "<none>");
    for (const std::string& id : {std::string("Acme.Widget.Studio.2"), std::string("x"), std::string(128, 'a'),
                                 std::string("Zörbel.App"), std::string("a{PID}\\b")}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(succeeded(build(program, {"--app-id", id})));
        EXPECT_EQ(descriptor_text(read_file(exe_path()), app_id_at), id);
    }
    struct refusal {
        std::string label;
        fs::path application;
        std::string id;
        std::string needle;
    };
    const fs::path dll = app("app.dll", "app_x86.dll");
    for (const refusal& r : {refusal{"empty", program, "", "1 to 128 characters, not 0"},
                             refusal{"too_long", program, std::string(129, 'a'), "1 to 128 characters, not 129"},
                             refusal{"too_long_in_units", program, std::string(127, 'a') + "😀", "not 129"},
                             refusal{"space", program, "Acme Widget", "space"},
                             refusal{"tab", program, "Acme\tWidget", "control character"},
                             refusal{"dll", dll, "Acme.Widget", "SetCurrentProcessExplicitAppUserModelID"}}) {
        SCOPED_TRACE(r.label);
        EXPECT_TRUE(refused(build(r.application, {"--app-id", r.id}), {r.needle}));
        EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{});
    }
    // A ready payload's first file decides as well.
    const fs::path payload = at("dll.payload");
    write_file(payload, make_payload_of({{L"app.dll", read_file(dll)}}));
    EXPECT_TRUE(refused(run_onefile({"build", "--payload", payload.string(), "-o", exe_path().string(), "--app-id", "A.B",
                                     "--launcher-images", launcher_images().string()}),
                        {"SetCurrentProcessExplicitAppUserModelID"}));
    write_file(payload, make_payload_of({{L"tool.exe", read_file(program)}}));
    ASSERT_TRUE(succeeded(run_onefile({"build", "--payload", payload.string(), "-o", exe_path().string(), "--app-id",
                                       "A.B", "--launcher-images", launcher_images().string()})));
    EXPECT_EQ(descriptor_text(read_file(exe_path()), app_id_at), "A.B");
}

}  // namespace
