// The reader of the execution level a manifest asks for, on its own: the
// texts that tools write, and the ones that only look like a request.
#include "tools/image/manifest.h"
#include "tools/inputs/requested_level.h"
#include "tests/support/labelled_cases.h"

#include <gtest/gtest.h>

namespace {

// Feeds manifest texts to the level reader and checks both halves of its answer: the state and the
// level's name. A row of the table at the end of the parameterized part supplies a text and the
// expected pair. Two further tests go round the table: one reads back what manifest_resource
// produces, the other hands read_requested_level bytes that are not an image.
struct manifest_case {
    // Becomes the last part of the test's name through the lambda below, so it must be unique in
    // the table and hold just letters, digits and underscores, as GoogleTest requires.
    std::string label;
    // A std::string rather than a C string because the utf16 row holds zero bytes.
    std::string manifest;
    level_request state;
    // Empty in the rows whose state is not stated.
    std::string level;
};

// The instantiation puts its prefix in front of the suite's name, giving for example
// Texts/ManifestText.AsksForItsLevel/plain, which keeps these apart from the plain TEST of the
// same suite name further down.
class ManifestText : public ::testing::TestWithParam<manifest_case> {};

TEST_P(ManifestText, AsksForItsLevel) {
    const requested_level got = manifest_requested_level(GetParam().manifest);
    EXPECT_EQ(static_cast<int>(got.state), static_cast<int>(GetParam().state)) << GetParam().manifest;
    // Checked in every state, so a reader that reports unreadable but still hands out the text it
    // found, such as "administrator", fails here.
    EXPECT_EQ(got.level, GetParam().level) << GetParam().manifest;
}

constexpr level_request none = level_request::none, stated = level_request::stated,
                        unreadable = level_request::unreadable;

// Visual Studio's template lists all three levels in a comment above the one it asks for.
const char template_comment[] =
    "<!-- UAC Manifest Options\n"
    "  <requestedExecutionLevel  level=\"asInvoker\" uiAccess=\"false\" />\n"
    "  <requestedExecutionLevel  level=\"highestAvailable\" uiAccess=\"false\" />\n"
    "-->\n";

// The rows separate none from unreadable. Text inside a closed comment, CDATA or processing
// instruction is no request, so it gives none; damaged markup gives unreadable even where a
// well-formed request follows, as in broken_tag_before. A repeated level attribute is unreadable
// though both values agree, while of two whole elements the first decides. The utf16 row passes
// its length, 10, because the constructor would otherwise stop at the first zero byte, after three
// characters.
INSTANTIATE_TEST_SUITE_P(
    Texts, ManifestText,
    ::testing::Values(
        manifest_case{"empty", "", none, ""},
        manifest_case{"no_request", "<?xml version=\"1.0\"?><assembly><trustInfo/></assembly>", none, ""},
        manifest_case{"plain", "<assembly><requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/></assembly>",
                      stated, "asInvoker"},
        manifest_case{"after_the_template_comment",
                      std::string("<assembly>") + template_comment +
                          "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\" /></assembly>",
                      stated, "requireAdministrator"},
        manifest_case{"only_in_a_comment", std::string("<assembly>") + template_comment + "</assembly>", none, ""},
        manifest_case{"in_cdata", "<a><![CDATA[<requestedExecutionLevel level=\"asInvoker\"/>]]></a>", none, ""},
        manifest_case{"in_a_processing_instruction", "<?x <requestedExecutionLevel level=\"asInvoker\"/> ?><a/>", none, ""},
        manifest_case{"prefixed_single_quoted_spaced",
                      "\xEF\xBB\xBF<ms_asmv2:requestedExecutionLevel uiAccess = 'false'\n level\t=\t'highestAvailable'>"
                      "</ms_asmv2:requestedExecutionLevel>",
                      stated, "highestAvailable"},
        manifest_case{"gt_in_an_earlier_value",
                      "<assemblyIdentity name=\"a>requestedExecutionLevel level='x'\"/>"
                      "<requestedExecutionLevel level=\"asInvoker\"/>",
                      stated, "asInvoker"},
        manifest_case{"other_attribute_ending_in_level",
                      "<requestedExecutionLevel xlevel=\"asInvoker\" level=\"highestAvailable\"/>", stated,
                      "highestAvailable"},
        manifest_case{"first_request_counts",
                      "<requestedExecutionLevel level=\"highestAvailable\"/><requestedExecutionLevel level=\"asInvoker\"/>",
                      stated, "highestAvailable"},
        manifest_case{"longer_element_name", "<requestedExecutionLevels level=\"asInvoker\"/>", none, ""},
        manifest_case{"unquoted", "<requestedExecutionLevel level=requireAdministrator/>", unreadable, ""},
        manifest_case{"unterminated_value", "<requestedExecutionLevel level=\"asInvoker/>", unreadable, ""},
        manifest_case{"unterminated_comment", "<!-- <requestedExecutionLevel level=\"asInvoker\"/>", unreadable, ""},
        manifest_case{"unterminated_tag", "<requestedExecutionLevel level=\"asInvoker\"", unreadable, ""},
        manifest_case{"broken_tag_before", "<trustInfo =\"x\"><requestedExecutionLevel level=\"asInvoker\"/>", unreadable,
                      ""},
        manifest_case{"no_level", "<requestedExecutionLevel uiAccess=\"false\"/>", unreadable, ""},
        manifest_case{"level_twice", "<requestedExecutionLevel level=\"asInvoker\" level=\"asInvoker\"/>", unreadable, ""},
        manifest_case{"unknown_level", "<requestedExecutionLevel level=\"administrator\"/>", unreadable, ""},
        manifest_case{"other_case", "<requestedExecutionLevel level=\"requireadministrator\"/>", unreadable, ""},
        manifest_case{"empty_level", "<requestedExecutionLevel level=\"\"/>", unreadable, ""},
        manifest_case{"utf16", std::string("\xFF\xFE<\0a\0/\0>\0", 10), unreadable, ""}),
    [](const ::testing::TestParamInfo<manifest_case>& info) { return info.param.label; });

// What onefile writes into an executable is what it reads back.
TEST(ManifestText, OnefilesOwnManifestAsksForItsLevel) {
    for (const char* level : execution_levels) {
        SCOPED_TRACE(level);
        // Reads the resource's bytes directly, with no executable built around them.
        const requested_level got = manifest_requested_level(manifest_resource(level).data);
        EXPECT_EQ(static_cast<int>(got.state), static_cast<int>(stated));
        EXPECT_EQ(got.level, level);
    }
}

// An image that pe_file refuses has no readable manifest.
TEST(ImageManifest, WhatIsNoImageIsUnreadable) {
    // Sizes 0, 2, 64 and 202 tell the cases apart in a failure message. The last has the right
    // first two bytes, but its PE header offset, at byte 60, reads 0xffffffff, far past the end.
    for (const std::string& bytes : {std::string(), std::string("MZ"), std::string(64, 'M'), std::string("MZ") + std::string(200, '\xff')}) {
        EXPECT_EQ(static_cast<int>(read_requested_level(bytes).state), static_cast<int>(unreadable)) << bytes.size();
    }
}

}  // namespace
