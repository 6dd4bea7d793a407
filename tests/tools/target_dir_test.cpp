// `onefile build --target-dir SPEC`: what is stored for the launcher (the
// template and the payload's identity), and the templates refused because
// they cannot work at run time.
#include "tests/tools/onefile_harness.h"
#include "tests/support/labelled_cases.h"

#include <cstdio>

namespace {

class TargetDir : public ScratchTest {
protected:
    fs::path exe_path() const { return out_dir() / "app.exe"; }

    // `onefile build APP FILES ARGS -o OUT.exe --launcher-images IMAGES`.
    run_result build(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& files = {{"data.txt", "d"}}) {
        std::vector<std::string> all = {"build", app().string(), tree("files", files).string()};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"-o", exe_path().string(), "--launcher-images", launcher_images().string()});
        return run_onefile(all);
    }
};

// The descriptor's fields (payload/build_data.h) by their offsets.
constexpr size_t payload_rva_at = 16, payload_length_at = 32, target_spec_rva_at = 48, identity_at = 52;

struct section_place {
    uint32_t rva = 0, raw_at = 0;
};

section_place onefile_section(const std::string& image) {
    const uint32_t pe = le32(image, 0x3C);
    const size_t table = pe + 24 + le16(image, pe + 20);
    for (uint16_t i = 0; i < le16(image, pe + 6); i++) {
        const size_t header = table + 40 * i;
        if (image.compare(header, 8, ".onefile") == 0) return {le32(image, header + 12), le32(image, header + 20)};
    }
    return {};
}

std::string text_at(const std::string& image, const section_place& section, uint32_t rva) {
    std::u16string text;
    for (size_t at = section.raw_at + (rva - section.rva); le16(image, at) != 0; at += 2) text.push_back(le16(image, at));
    return to_utf8(text);
}

// The template is stored as given (the default when none is), and the
// identity is the SHA-256 of exactly the payload bytes the launcher reads.
TEST_F(TargetDir, StoresTheTemplateAndThePayloadsIdentity) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"},
        {"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}", "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}"},
        {"{cache_dir}\\Zörbel 😀\\{product}", "{cache_dir}\\Zörbel 😀\\{product}"},
        {"C:\\Apps\\{PRODUCT}", "C:\\Apps\\{PRODUCT}"},
        {"\\\\server\\share\\apps\\{PRODUCT}-{VERSION}", "\\\\server\\share\\apps\\{PRODUCT}-{VERSION}"},
        {"{HOME}\\runs\\{TIME}", "{HOME}\\runs\\{TIME}"},
    };
    for (const auto& [given, stored] : cases) {
        SCOPED_TRACE(given);
        fs::remove(exe_path());
        std::vector<std::string> args = {"--company", "Co"};
        if (!given.empty()) args.insert(args.end(), {"--target-dir", given});
        ASSERT_TRUE(succeeded(build(args)));
        const std::string exe = read_file(exe_path());
        const size_t descriptor = exe.find(std::string("onefile:payload\0", 16));
        ASSERT_NE(descriptor, std::string::npos);
        const section_place data = onefile_section(exe);
        ASSERT_NE(data.rva, 0u);
        EXPECT_EQ(text_at(exe, data, le32(exe, descriptor + target_spec_rva_at)), stored);
        const std::string payload =
            exe.substr(data.raw_at + (le32(exe, descriptor + payload_rva_at) - data.rva), le64(exe, descriptor + payload_length_at));
        EXPECT_EQ(hex_of(exe.substr(descriptor + identity_at, 32)), sha256sum_of(payload, at("payload.bin")));
    }
}

// Two builds that differ in one file's content carry different identities;
// the same input, the same identity.
TEST_F(TargetDir, IdentityFollowsThePayload) {
    auto identity = [&](const std::string& content) {
        fs::remove(exe_path());
        EXPECT_TRUE(succeeded(build({"--target-dir", "{CACHE_DIR}\\x"}, {{"data.txt", content}})));
        const std::string exe = read_file(exe_path());
        return exe.substr(exe.find(std::string("onefile:payload\0", 16)) + identity_at, 32);
    };
    const std::string first = identity("one");
    EXPECT_EQ(identity("one"), first);
    EXPECT_NE(identity("two"), first);
}

struct bad_spec {
    std::string label;
    std::string spec;
    std::vector<std::string> needles;
    std::vector<std::string> options = {};
    std::vector<std::pair<std::string, std::string>> files = {{"data.txt", "d"}};
};

class BadSpec : public TargetDir, public ::testing::WithParamInterface<bad_spec> {};

TEST_P(BadSpec, IsRefused) {
    std::vector<std::string> args = {"--target-dir", GetParam().spec};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    EXPECT_TRUE(refused(build(args, GetParam().files), GetParam().needles));
    EXPECT_EQ(tree_of(out_dir()), std::vector<std::string>{}) << "a refused build left output behind";
}

std::string label_of(const ::testing::TestParamInfo<bad_spec>& info) { return info.param.label; }

std::string long_spec(size_t length) {
    std::string spec = "C:";
    while (spec.size() + 201 <= length) spec += "\\" + std::string(200, 'a');
    return spec + "\\" + std::string(length - spec.size() - 1, 'b');
}

INSTANTIATE_TEST_SUITE_P(
    Specs, BadSpec,
    ::testing::Values(
        bad_spec{"empty", "", {"empty"}},
        bad_spec{"unknown_name", "{CACHE_DIR}\\{NOPE}", {"{NOPE}"}},
        bad_spec{"empty_name", "{CACHE_DIR}\\{}\\x", {"empty name"}},
        bad_spec{"unclosed_name", "{CACHE_DIR}\\a{PRODUCT", {"never closed"}},
        bad_spec{"name_inside_name", "{CACHE_DIR}\\{X{PRODUCT}}", {"inside a name"}},
        bad_spec{"relative", "Apps\\{PRODUCT}", {"absolute"}},
        bad_spec{"text_first", "{PRODUCT}\\cache", {"absolute"}},
        bad_spec{"drive_relative", "C:Apps", {"absolute"}},
        bad_spec{"rooted_without_drive", "\\Apps\\x", {"absolute"}},
        bad_spec{"device_path", "\\\\?\\C:\\Apps", {"absolute"}},
        bad_spec{"dot_device", "\\\\.\\pipe\\x", {"absolute"}},
        bad_spec{"program_dir", "{PROGRAM_DIR}\\cache", {"{PROGRAM"}},
        bad_spec{"program_inside", "{CACHE_DIR}\\{PROGRAM_BASE}", {"{PROGRAM"}},
        bad_spec{"folder_alone", "{TEMP}", {"no directory"}},
        bad_spec{"drive_alone", "C:\\", {"no directory"}},
        bad_spec{"share_alone", "\\\\server\\share", {"no directory"}},
        bad_spec{"folder_glued", "{TEMP}x\\y", {"backslash after"}},
        bad_spec{"folder_later", "C:\\x\\{TEMP}", {"colon"}},
        bad_spec{"dot_dot", "{CACHE_DIR}\\..\\x", {"'..'"}},
        bad_spec{"wildcard", "{CACHE_DIR}\\a*b", {"forbids"}},
        bad_spec{"forward_slash", "{CACHE_DIR}\\x/y", {"forward slash"}},
        bad_spec{"trailing_backslash", "{CACHE_DIR}\\x\\", {"is empty"}},
        bad_spec{"doubled_backslash", "{CACHE_DIR}\\\\x", {"is empty"}},
        bad_spec{"trailing_dot", "{CACHE_DIR}\\x.", {"dot or space"}},
        bad_spec{"device_name", "{CACHE_DIR}\\con", {"device"}},
        bad_spec{"company_with_slash", "{CACHE_DIR}\\{COMPANY}", {"forward slash"}, {"--company", "A/B"}},
        bad_spec{"part_too_long", "{CACHE_DIR}\\" + std::string(256, 'p'), {"255"}},
        bad_spec{"too_long", long_spec(4060), {"no room"}},
        // 4095 characters hold the directory, a backslash and the longest name.
        bad_spec{"too_long_for_names", long_spec(3500), {"no room"}, {}, {{std::string(200, 'n') + "/" + std::string(200, 'n') + "/" + std::string(200, 'n'), "deep"}}},
        // The record a cached directory keeps would take the file's place.
        bad_spec{"record_name_packed", "{CACHE_DIR}\\x", {"record"}, {}, {{".ONEFILE-record", "x"}}},
        // A per-run directory is gone at its run's end: no versions to keep.
        bad_spec{"keep_versions_per_run", "{TEMP}\\x_{PID}", {"--keep-versions", "cached"}, {"--keep-versions", "2"}},
        bad_spec{"keep_versions_zero", "{CACHE_DIR}\\x", {"--keep-versions", "1 to 65535"}, {"--keep-versions", "0"}},
        bad_spec{"keep_versions_word", "{CACHE_DIR}\\x", {"--keep-versions", "'all'"}, {"--keep-versions", "all"}}),
    label_of);

// The longest template that fits: 4095 characters hold it, a backslash and
// the 37 characters of a working directory's name beside it.
TEST_F(TargetDir, LongestTemplateThatFitsIsTaken) {
    EXPECT_TRUE(succeeded(build({"--target-dir", long_spec(4057)})));
    fs::remove(exe_path());
    EXPECT_TRUE(refused(build({"--target-dir", long_spec(4058)}), {"no room"}));
}

// --keep-versions goes into the descriptor's last word; without it, 0 (keep
// all). The default template is per-run, so the option alone is refused.
TEST_F(TargetDir, KeepVersionsIsStoredForCachedTemplates) {
    constexpr size_t keep_versions_at = 124;
    auto stored = [&](std::vector<std::string> args) -> long {
        fs::remove(exe_path());
        if (!succeeded(build(args))) return -1;
        const std::string exe = read_file(exe_path());
        return le32(exe, exe.find(std::string("onefile:payload\0", 16)) + keep_versions_at);
    };
    EXPECT_EQ(stored({"--target-dir", "{CACHE_DIR}\\x\\{VERSION}", "--keep-versions", "3"}), 3);
    EXPECT_EQ(stored({"--target-dir", "{CACHE_DIR}\\x\\{VERSION}", "--keep-versions=65535"}), 65535);
    EXPECT_EQ(stored({"--target-dir", "{CACHE_DIR}\\x\\{VERSION}"}), 0);
    EXPECT_TRUE(refused(build({"--keep-versions", "2"}), {"--keep-versions", "cached"}));
}

// A per-run template may carry a file of the record's name: no record is kept there.
TEST_F(TargetDir, RecordNameIsFreeInPerRunDirectories) {
    EXPECT_TRUE(succeeded(build({"--target-dir", "{TEMP}\\x_{RANDOM}"}, {{".onefile-record", "x"}})));
}

}  // namespace
