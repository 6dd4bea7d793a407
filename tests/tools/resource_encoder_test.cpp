// The resource encoders against what the platform's resource compiler
// (windres, linked by ld) made of the same input: the fixtures in
// fixtures/resources are the resources of executables built that way.
#include "tools/platform/failure.h"
#include "tools/image/icon_group.h"
#include "tools/image/manifest.h"
#include "tools/image/version_info.h"
#include "tools/image/version_tree.h"
#include "tests/support/labelled_cases.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

std::string fixture_bytes(const std::string& name) {
    std::ifstream file(std::string(RESOURCE_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << "no fixture " << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Equal bytes, or where they first differ.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    return ::testing::AssertionFailure() << got.size() << " bytes, want " << want.size() << "; first difference at offset "
                                         << at;
}

// The message of the failure that F ends in; empty if it ends normally.
template <typename F>
std::string failure_of(F f) {
    try {
        f();
    } catch (const tool_failure& failure) {
        return failure.what();
    }
    return "";
}

struct version_case {
    std::string label;
    build_texts texts;
    std::string fixture;
};

class VersionResource : public ::testing::TestWithParam<version_case> {};

TEST_P(VersionResource, MatchesTheResourceCompiler) {
    const resource made = version_resource(GetParam().texts);
    EXPECT_EQ(made.type, RT_VERSION);
    EXPECT_EQ(made.id, 1);
    EXPECT_EQ(made.language, LANG_EN_US);
    EXPECT_TRUE(same_bytes(made.data, fixture_bytes(GetParam().fixture)));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VersionResource,
    ::testing::Values(
        version_case{"sample", {"Zorbel Samples", "Sample App", "1.2.3.4"}, "sample_version.bin"},
        // Quotes and backslashes, characters outside the BMP (surrogate
        // pairs), the largest version numbers.
        version_case{"edge",
                     {"Acme \"Quoted\" Back\\slash \xF0\x9F\x98\x80", "\xE6\x97\xA5\xE6\x9C\xAC App \xF0\x9D\x84\x9E",
                      "65535.65535.65535.65535"},
                     "edge_version.bin"},
        // An empty text and a version of one number.
        version_case{"short", {"", "P", "7"}, "short_version.bin"}),
    [](const ::testing::TestParamInfo<version_case>& info) { return info.param.label; });

TEST(VersionResourceLimits, TextsBeyondTheSixteenBitLengthsAreRefused) {
    const std::string message =
        failure_of([] { version_resource({std::string(40000, 'x'), "P", "1.0.0.0"}); });
    EXPECT_NE(message.find("too long"), std::string::npos) << message;
    // The longest company that still fits is accepted.
    EXPECT_EQ(failure_of([] { version_resource({std::string(32000, 'x'), "P", "1.0.0.0"}); }), "");
}

// The reader of a program's version resource takes the resource compiler's
// blocks apart so that writing them again gives the same bytes: what keeps a
// program's strings as they were when an option replaces one of them.
TEST(VersionTree, ReadAndWrittenAgainIsTheResourceCompilersBytes) {
    for (const auto& [name, product] : {std::pair{"sample_version.bin", u"Sample App"},
                                        std::pair{"edge_version.bin", u"\u65e5\u672c App \U0001D11E"},
                                        std::pair{"short_version.bin", u"P"}}) {
        SCOPED_TRACE(name);
        const std::string bytes = fixture_bytes(name);
        version_block root;
        std::string why;
        ASSERT_TRUE(read_version_tree(bytes, root, why)) << why;
        ASSERT_EQ(root.children.size(), 2u) << "StringFileInfo and VarFileInfo";
        ASSERT_EQ(root.children[0].children.size(), 1u) << "one string table";
        ASSERT_EQ(root.children[0].children[0].children.size(), 4u) << "four strings";
        EXPECT_TRUE(version_string_text(root.children[0].children[0].children[1]) == product);
        EXPECT_TRUE(same_bytes(write_version_tree(root), bytes));
    }
}

// Replacing texts in a resource the compiler made gives what onefile writes
// for those texts, since that resource states no other string.
TEST(VersionTree, ReplacedTextsGiveOnefilesOwnResource) {
    const std::string sample = fixture_bytes("sample_version.bin");
    version_block tree;
    std::string why;
    ASSERT_TRUE(read_version_tree(sample, tree, why)) << why;
    EXPECT_EQ(program_version_resource(sample, tree, {}).data, sample) << "nothing given: the program's bytes";
    const build_texts edge = {"Acme \"Quoted\" Back\\slash \xF0\x9F\x98\x80",
                              "\xE6\x97\xA5\xE6\x9C\xAC App \xF0\x9D\x84\x9E", "65535.65535.65535.65535"};
    const resource replaced = program_version_resource(sample, tree, {edge.company, edge.product, edge.version});
    EXPECT_TRUE(same_bytes(replaced.data, fixture_bytes("edge_version.bin")));
    EXPECT_TRUE(same_bytes(replaced.data, version_resource(edge).data));
}

struct bad_version {
    std::string label;
    std::string bytes;
    std::string why;
};

class BadVersionTree : public ::testing::TestWithParam<bad_version> {};

TEST_P(BadVersionTree, IsNotReadAndSaysWhy) {
    version_block root;
    std::string why;
    EXPECT_FALSE(read_version_tree(GetParam().bytes, root, why));
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

// The sample resource with the 16-bit word at AT set to VALUE.
std::string sample_with(size_t at, uint16_t value) {
    std::string bytes = fixture_bytes("sample_version.bin");
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadVersionTree,
    ::testing::Values(
        bad_version{"empty", "", "shorter than a block's header"},
        bad_version{"root_longer_than_the_resource", sample_with(0, 441), "leads outside"},
        bad_version{"root_shorter_than_a_header", sample_with(0, 5), "leads outside"},
        bad_version{"root_ends_in_its_key", sample_with(0, 20), "not terminated"},
        bad_version{"fixed_info_longer_than_the_root", sample_with(2, 500), "value is longer"},
        // StringFileInfo starts at 92: its length past the root's end.
        bad_version{"child_longer_than_its_parent", sample_with(92, 400), "leads outside"},
        bad_version{"other_root", sample_with(6, 'X'), "not VS_VERSION_INFO"}),
    [](const ::testing::TestParamInfo<bad_version>& info) { return info.param.label; });

struct icon_case {
    std::string label;
    std::string ico;
    std::string group_fixture;
};

class IconGroup : public ::testing::TestWithParam<icon_case> {};

// Every image of the file becomes an RT_ICON, ids from 1 in file order, with
// the bytes as they stand in the file; the group matches the compiler's.
TEST_P(IconGroup, MatchesTheResourceCompiler) {
    const std::string ico = fixture_bytes(GetParam().ico);
    const std::vector<resource> made = icon_resources(ico, GetParam().ico);
    const size_t count = static_cast<unsigned char>(ico[4]);
    ASSERT_EQ(made.size(), count + 1);
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        const size_t entry = 6 + 16 * i;
        auto u32 = [&](size_t at) {
            uint32_t v = 0;
            for (int k = 3; k >= 0; k--) v = v << 8 | static_cast<unsigned char>(ico[at + k]);
            return v;
        };
        EXPECT_EQ(made[i].type, RT_ICON);
        EXPECT_EQ(made[i].id, i + 1);
        EXPECT_TRUE(same_bytes(made[i].data, ico.substr(u32(entry + 12), u32(entry + 8))));
    }
    EXPECT_EQ(made.back().type, RT_GROUP_ICON);
    EXPECT_EQ(made.back().id, 1);
    EXPECT_TRUE(same_bytes(made.back().data, fixture_bytes(GetParam().group_fixture)));
}

INSTANTIATE_TEST_SUITE_P(
    Icons, IconGroup,
    // onefile's own (two 32-bit images) and one with an entry that leaves
    // planes and bit count 0, a 256-pixel PNG image and a 16-colour one.
    ::testing::Values(icon_case{"default", "../../../../resources/onefile.ico", "sample_group_icon.bin"},
                      icon_case{"edge", "edge.ico", "edge_group_icon.bin"}),
    [](const ::testing::TestParamInfo<icon_case>& info) { return info.param.label; });

struct bad_icon {
    std::string label;
    std::string bytes;
    std::string why;
};

class BadIcon : public ::testing::TestWithParam<bad_icon> {};

TEST_P(BadIcon, IsRefusedNamingTheFileAndTheFault) {
    const std::string message = failure_of([] { icon_resources(GetParam().bytes, "my.ico"); });
    EXPECT_NE(message.find("my.ico"), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().why), std::string::npos) << message;
}

std::string icon_with_entry(uint32_t size, uint32_t offset, size_t file_size) {
    std::string ico("\0\0\1\0\1\0" "\x10\x10\0\0\1\0\x20\0", 14);
    for (uint32_t v : {size, offset}) {
        for (int k = 0; k < 4; k++) ico.push_back(static_cast<char>(v >> (8 * k)));
    }
    ico.resize(file_size, 'p');
    return ico;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadIcon,
    ::testing::Values(bad_icon{"empty", "", "no icon header"},
                      bad_icon{"text", "just text\n", "no icon header"},
                      bad_icon{"cursor", std::string("\0\0\2\0\1\0", 6) + std::string(16, '\0'), "no icon header"},
                      bad_icon{"png_file", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'x'), "no icon header"},
                      bad_icon{"no_images", std::string("\0\0\1\0\0\0", 6), "holds no images"},
                      bad_icon{"list_cut_short", std::string("\0\0\1\0\2\0", 6) + std::string(20, '\0'), "cut short"},
                      bad_icon{"image_past_the_end", icon_with_entry(100, 22, 60), "outside the file"},
                      bad_icon{"offset_past_the_end", icon_with_entry(1, 4000, 60), "outside the file"},
                      bad_icon{"offset_wraps", icon_with_entry(0xffffffffu, 22, 60), "outside the file"},
                      bad_icon{"empty_image", icon_with_entry(0, 22, 60), "outside the file"}),
    [](const ::testing::TestParamInfo<bad_icon>& info) { return info.param.label; });

// The manifest is the one the resource compiler copied from the launcher's
// manifest file; the other levels change that one attribute and nothing else.
TEST(Manifest, EachLevelIsTheReferenceWithThatLevel) {
    const std::string reference = fixture_bytes("manifest_require_administrator.bin");
    const std::string attribute = "level=\"requireAdministrator\"";
    ASSERT_NE(reference.find(attribute), std::string::npos);
    for (const char* level : {"asInvoker", "highestAvailable", "requireAdministrator"}) {
        SCOPED_TRACE(level);
        std::string want = reference;
        want.replace(want.find(attribute), attribute.size(), std::string("level=\"") + level + "\"");
        const resource made = manifest_resource(level);
        EXPECT_EQ(made.type, RT_MANIFEST);
        EXPECT_EQ(made.id, 1);
        EXPECT_TRUE(same_bytes(made.data, want));
    }
    EXPECT_EQ(manifest_resource(default_execution_level).data, reference);
}

TEST(Manifest, UnknownLevelsAreRefused) {
    for (const char* level : {"", "asinvoker", "requireAdministrator ", "admin"}) {
        SCOPED_TRACE(level);
        EXPECT_NE(failure_of([&] { check_execution_level(level); }).find("--execution-level"), std::string::npos);
    }
}

}  // namespace
