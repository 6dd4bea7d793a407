// What the onefile tests share: running the real program, scratch
// directories, and an independent reader of payloads and PE images, so that
// onefile's output is never judged by onefile's own reader.
#pragma once

#include "tests/support/payload_maker.h"  // hand-made payloads and filler()

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

struct run_result {
    int status;  // exit status, or minus the signal that ended the program
    std::string out;
    std::string err;
};

// Runs onefile with ARGS. ONEFILE_LAUNCHER_IMAGES and ONEFILE_KITS are removed
// from the inherited environment unless ENV sets them; ENV holds NAME=VALUE pairs.
run_result run_onefile(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env = {});

// Exit status 0 (stderr shown on failure).
::testing::AssertionResult succeeded(const run_result& result);

// Exit status 1 and exactly one line on stderr, starting "onefile: " and
// holding at least one of NEEDLES (when any are given).
::testing::AssertionResult refused(const run_result& result, const std::vector<std::string>& needles = {});

std::string read_file(const fs::path& path);
// Creates missing parent directories.
void write_file(const fs::path& path, const std::string& content);
void copy_to(const fs::path& from, const fs::path& to);

// Every path below DIR (relative, '/'-separated), directories marked by a
// trailing '/', sorted: a snapshot to compare before and after a run.
std::vector<std::string> tree_of(const fs::path& dir);
// Regular files below DIR: relative '/'-separated path -> content.
std::map<std::string, std::string> files_below(const fs::path& dir);

fs::path fixture(const std::string& name);  // built by tests/tools/CMakeLists.txt
fs::path launcher_images();  // the root holding x86/launcher_image and x64/launcher_image

std::u16string to_utf16(const std::string& utf8);
std::string to_utf8(const std::u16string& utf16);
std::string utf16le(const std::string& utf8);  // the bytes of the UTF-16LE form
// UTF-16 code units widened one per wchar_t, as tests/support/payload_maker takes names.
std::wstring units_of(const std::string& utf8);

struct archive_item {
    std::string name;  // UTF-8, separators as stored
    std::string data;
};

// A payload taken apart by hand and decoded with the system's libzstd.
// FAULT says what breaks the layout; empty when the payload is sound.
struct decoded_payload {
    std::string fault;
    int window_log = 0;
    uint64_t archive_size = 0;
    std::vector<archive_item> entries;
};
decoded_payload decode_payload(const std::string& bytes);

// The window onefile must declare for an archive of SIZE bytes.
int expected_window_log(uint64_t archive_size);

// What `onefile list` prints for ENTRIES.
std::string listing_of(const std::vector<archive_item>& entries);

struct pe_header {
    std::string fault;
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t optional_magic = 0;
};
pe_header read_pe(const std::string& image);

// A resource of a PE image in its first language, read through the image's
// resource data directory and section table; a NAMED one has no number.
struct image_resource {
    uint32_t type;
    bool named;
    uint32_t id;
    std::string data;
};
// Every resource of IMAGE, in the order of its directories.
std::vector<image_resource> resources_in(const std::string& image);
// The data of the numbered resource TYPE, ID; "<none>" when there is none.
std::string resource_data(const std::string& image, uint32_t type, uint32_t id);

// The value of the String KEY in a version resource (or any bytes holding
// one): the first String structure with that key (type 1, text).
std::string version_text(const std::string& bytes, const std::string& key);
// The fixed file version (VS_FIXEDFILEINFO) as "a.b.c.d".
std::string fixed_file_version(const std::string& bytes);

// The image data of each icon in an .ico file: what a resource compiler copies.
std::vector<std::string> icon_images(const std::string& ico);
// One 16x16 32-bit icon whose pixels are noise, so its bytes are unmistakable.
std::string noisy_icon();

// The build data descriptor's text whose address lies FIELD bytes after the
// descriptor's marker, read from the .onefile section; "<none>" for address 0.
std::string descriptor_text(const std::string& image, size_t field);

uint16_t le16(const std::string& bytes, size_t at);
uint32_t le32(const std::string& bytes, size_t at);
uint64_t le64(const std::string& bytes, size_t at);
size_t count_of(const std::string& haystack, const std::string& needle);
// SHA-256 by the system's sha256sum (never by onefile's own code), of
// `bytes` written to `scratch`; and bytes as lower-case hex.
std::string sha256sum_of(const std::string& bytes, const fs::path& scratch);
std::string hex_of(const std::string& bytes);

// A test with a fresh directory of its own under /tmp, removed afterwards.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    fs::path at(const std::string& relative) const { return root_ / relative; }
    // Copies a fixture to ROOT/NAME.
    fs::path app(const std::string& name = "app.dll", const std::string& from = "app_x86.dll") const;
    // Writes FILES (relative '/'-separated paths) below ROOT/DIR.
    fs::path tree(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) const;
    // An empty directory for outputs, so that leftovers show.
    fs::path out_dir() const;

    fs::path root_;
};
