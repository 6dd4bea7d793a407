/*
 * Runs the onefile program as a child process, judges how it ended, and takes apart the files it
 * writes. Tests build their inputs below a fresh scratch directory, which SetUp makes and TearDown
 * removes, pass the paths to run_onefile, and hand the result to succeeded or refused. Payloads
 * and PE images are decoded here from their bytes, through the little-endian readers, so that
 * onefile's output is checked by code in this harness. The decoders for payloads and PE headers
 * report what is wrong in a fault string, several lookups return a text in angle brackets when
 * they find nothing, and the byte readers throw past the end of their input.
 */
#include "tests/tools/onefile_harness.h"

#include <zstd.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

run_result run_onefile(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env) {
    // Owns the characters that argv points into, so it must not grow or change once the pointers
    // are taken. The same holds for env_text and envp below.
    std::vector<std::string> argv_text = {ONEFILE_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // The two ONEFILE_ variables are dropped even when env does not name them, so settings in
        // the shell that runs the tests cannot change a result. Inherited variables that env names
        // are dropped too, which leaves one value for the child to find.
        const bool replaced = name == "ONEFILE_LAUNCHER_IMAGES" || name == "ONEFILE_KITS" ||
                              std::any_of(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
        if (!replaced) env_text.push_back(text);
    }
    for (const auto& e : env) env_text.push_back(e.first + "=" + e.second);
    std::vector<char*> envp;
    for (std::string& entry : env_text) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the started program; the copies that dup2
    // makes at 1 and 2 lack the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a read from it ends at once instead of waiting for the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ONEFILE_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write ends, or the reads below would never see end of file and
    // the loop would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        // posix_spawn returns the error number instead of setting errno.
        throw std::runtime_error(std::string("cannot start " ONEFILE_PATH ": ") + strerror(spawned));
    }

    run_result result{-1000, "", ""};
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    // Both pipes are drained together. Reading one to its end first could hang: the child would
    // block on the other once that pipe is full, and never close the first.
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            // Any event counts, not just POLLIN, since a closed pipe may report POLLHUP alone and
            // the read must then see the end. A finished pipe has fd -1, which poll skips.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // End of file or a real error finishes this pipe; an interrupted read is tried
                // again on the next round.
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit gives 0 to 255 and a signal its negative number, so an abort (signal 6) is -6 and
    // cannot pass for the refusal status 1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

::testing::AssertionResult succeeded(const run_result& result) {
    if (result.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit status " << result.status << ", stderr: [" << result.err << "]";
}

::testing::AssertionResult refused(const run_result& result, const std::vector<std::string>& needles) {
    // Requires status 1 and a single line that starts with "onefile: ". Of the needles, one found
    // is enough; a test that wants all of them has to look for them itself. With no needles only
    // the status and the form count.
    auto failure = [&]() {
        return ::testing::AssertionFailure() << "exit status " << result.status << ", stderr: [" << result.err
                                             << "]: ";
    };
    if (result.status != 1) return failure() << "expected exit status 1";
    if (result.err.rfind("onefile: ", 0) != 0) return failure() << "stderr does not start with \"onefile: \"";
    // back() needs a non-empty string, which the prefix check above has ensured. One newline in
    // all, at the very end, means one line.
    if (result.err.back() != '\n' || std::count(result.err.begin(), result.err.end(), '\n') != 1) {
        return failure() << "stderr is not exactly one line";
    }
    if (needles.empty()) return ::testing::AssertionSuccess();
    for (const std::string& needle : needles) {
        if (result.err.find(needle) != std::string::npos) return ::testing::AssertionSuccess();
    }
    auto f = failure() << "the message names none of:";
    for (const std::string& needle : needles) f << " [" << needle << "]";
    return f;
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Makes missing parent directories, so tests can name nested files directly, and replaces what the
// file held before.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

void copy_to(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Names relative to dir, sorted so that two snapshots compare equal whatever order the file system
// lists them in. Contents are not part of it.
std::vector<std::string> tree_of(const fs::path& dir) {
    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = fs::relative(it->path(), dir).generic_string();
        // is_directory follows links, so the second test keeps a link to a directory from being
        // marked as one.
        if (it->is_directory() && !it->is_symlink()) relative += "/";
        paths.push_back(relative);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Keys use forward slashes on paths relative to dir; directories, even empty ones, do not appear.
std::map<std::string, std::string> files_below(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).generic_string()] = read_file(entry.path());
    }
    return files;
}

fs::path fixture(const std::string& name) {
    return fs::path(ONEFILE_TEST_FIXTURES) / name;
}

fs::path launcher_images() {
    return fs::path(ONEFILE_TEST_LAUNCHER_IMAGES);
}

// Expects well-formed UTF-8; a sequence cut short at the end of the string throws from at().
std::u16string to_utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three following bytes. For é, C3 A9, that gives 3, then 3 << 6 | 0x29 = 0xE9.
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; k++) code = (code << 6) | (static_cast<unsigned char>(utf8.at(i + k)) & 0x3F);
        i += 1 + extra;
        if (code >= 0x10000) {
            // Splits a code point beyond the BMP into a surrogate pair: U+1F600 less 0x10000 is
            // 0xF600, whose upper ten bits give D83D and lower ten DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// Unpaired surrogates come out as U+FFFD so that a broken name still prints.
std::string to_utf8(const std::u16string& utf16) {
    std::string out;
    for (size_t i = 0; i < utf16.size(); i++) {
        char32_t code = utf16[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] < 0xE000) {
            // Joins the pair again and steps over its second unit, so that the loop does not see
            // it as an unpaired one.
            code = 0x10000 + ((code - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// Adds no terminator; a caller that needs one appends two zero bytes.
std::string utf16le(const std::string& utf8) {
    std::string bytes;
    for (char16_t unit : to_utf16(utf8)) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// One wchar_t for each UTF-16 unit, not for each character: an emoji becomes two elements even
// where wchar_t has 32 bits.
std::wstring units_of(const std::string& utf8) {
    const std::u16string units = to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

uint16_t le16(const std::string& bytes, size_t at) {
    // Through unsigned char, because a plain char may be negative and would spread its sign over
    // the upper byte. at() throws when the bytes run out, and the wider readers inherit that.
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                 static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

uint32_t le32(const std::string& bytes, size_t at) {
    return le16(bytes, at) | static_cast<uint32_t>(le16(bytes, at + 2)) << 16;
}

uint64_t le64(const std::string& bytes, size_t at) {
    return le32(bytes, at) | static_cast<uint64_t>(le32(bytes, at + 4)) << 32;
}

size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    // Moves on by one byte, so overlapping matches count: "aa" is in "aaa" twice.
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) count++;
    return count;
}

// Returns what was decoded so far even when it sets fault, so the caller has to look at fault
// first.
static std::string decompress(const std::string& frame, std::string& fault) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::string content;
    std::string buffer(ZSTD_DStreamOutSize(), '\0');
    ZSTD_inBuffer input = {frame.data(), frame.size(), 0};
    size_t result = 1;
    while (result != 0) {
        ZSTD_outBuffer output = {&buffer[0], buffer.size(), 0};
        result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result)) {
            fault = std::string("zstd: ") + ZSTD_getErrorName(result);
            break;
        }
        content.append(buffer.data(), output.pos);
        // All input is used, the frame is not done, and zstd left room in the output, so nothing
        // more can come. With a full buffer the loop goes round again, since zstd may still hold
        // data back.
        if (result != 0 && input.pos == input.size && output.pos < output.size) {
            fault = "the frame ends early";
            break;
        }
    }
    ZSTD_freeDCtx(context);
    return content;
}

// Checks the layout from the outside in: VQJ, one zstd frame, five zero bytes, and eight bytes
// that give the length before them. A 100-byte payload has 92 there. It stops at the first fault;
// entries read before a fault in the archive stay in the result.
decoded_payload decode_payload(const std::string& bytes) {
    decoded_payload payload;
    std::string& fault = payload.fault;
    // The 6 is the least a frame may have here, so that its magic and the two header bytes after
    // it can be read below.
    if (bytes.size() < 3 + 6 + 5 + 8) {
        fault = "only " + std::to_string(bytes.size()) + " bytes";
        return payload;
    }
    if (bytes.compare(0, 3, "VQJ") != 0) fault = "does not start with VQJ";
    else if (le64(bytes, bytes.size() - 8) != bytes.size() - 8)
        fault = "trailer says " + std::to_string(le64(bytes, bytes.size() - 8)) + ", the length before it is " +
                std::to_string(bytes.size() - 8);
    else if (bytes.compare(bytes.size() - 13, 5, std::string(5, '\0')) != 0)
        fault = "no five zero bytes before the trailer";
    if (!fault.empty()) return payload;

    // 16 is what surrounds the frame: 3 bytes before it, 5 + 8 after it.
    const std::string frame = bytes.substr(3, bytes.size() - 16);
    if (frame.compare(0, 4, "\x28\xB5\x2F\xFD") != 0) fault = "no zstd magic after VQJ";
    else if (frame[4] != 0)
        fault = "frame header descriptor is " + std::to_string(static_cast<unsigned char>(frame[4])) + ", not 0";
    else if ((frame[5] & 7) != 0)
        fault = "window descriptor has a mantissa";
    else if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size())
        fault = "the frame does not fill the space between VQJ and the zero bytes";
    if (!fault.empty()) return payload;
    // The upper five bits hold the exponent above 10, so 0x38 gives 7 and a window log of 17. The
    // low three bits were found to be zero, which makes the window an exact power of two.
    payload.window_log = 10 + (static_cast<unsigned char>(frame[5]) >> 3);

    const std::string archive = decompress(frame, fault);
    if (!fault.empty()) return payload;
    payload.archive_size = archive.size();
    size_t at = 0;
    // Reads entries of a zero-terminated UTF-16 name, an eight-byte size and the data, until an
    // empty name ends the archive. Without that end marker the name loop runs out of bytes and
    // reports it.
    for (;;) {
        std::u16string name;
        for (;;) {
            if (at + 2 > archive.size()) {
                fault = "archive ends inside a name";
                return payload;
            }
            const char16_t unit = le16(archive, at);
            at += 2;
            if (unit == 0) break;
            name.push_back(unit);
        }
        if (name.empty()) break;
        if (at + 8 > archive.size()) {
            fault = "archive ends inside the size of " + to_utf8(name);
            return payload;
        }
        const uint64_t size = le64(archive, at);
        at += 8;
        // Compared with what is left instead of adding size to at, which could wrap round for a
        // huge size.
        if (size > archive.size() - at) {
            fault = "entry " + to_utf8(name) + " runs past the archive";
            return payload;
        }
        payload.entries.push_back({to_utf8(name), archive.substr(at, size)});
        at += size;
    }
    if (at != archive.size()) fault = std::to_string(archive.size() - at) + " bytes after the end marker";
    return payload;
}

int expected_window_log(uint64_t archive_size) {
    // Smallest log whose power of two holds the archive, kept between 10 and 27: 1024 bytes give
    // 10, 1025 give 11, and 300000 give 19, as 2^18 is only 262144.
    int log = 10;
    while (log < 27 && (uint64_t{1} << log) < archive_size) log++;
    return log;
}

std::string listing_of(const std::vector<archive_item>& entries) {
    std::string text;
    for (const archive_item& entry : entries) text += std::to_string(entry.data.size()) + "\t" + entry.name + "\n";
    return text;
}

pe_header read_pe(const std::string& image) {
    pe_header header;
    if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) {
        header.fault = "no MZ header";
        return header;
    }
    const uint32_t pe = le32(image, 0x3C);
    // 24 is the four-byte signature and the 20-byte file header; the 2 more are the magic that
    // opens the optional header.
    if (pe + 24 + 2 > image.size() || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        header.fault = "no PE signature at the offset the MZ header gives";
        return header;
    }
    header.machine = le16(image, pe + 4);
    header.characteristics = le16(image, pe + 22);
    header.optional_magic = le16(image, pe + 24);
    return header;
}

void ScratchTest::SetUp() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/onefile_tool_tests_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
    root_ = pattern;
}

void ScratchTest::TearDown() {
    std::error_code ignored;
    // TearDown also runs after a failed SetUp, when root_ is still empty. The error code overload
    // keeps a failed removal from throwing.
    if (!root_.empty()) fs::remove_all(root_, ignored);
}

fs::path ScratchTest::app(const std::string& name, const std::string& from) const {
    copy_to(fixture(from), root_ / name);
    return root_ / name;
}

fs::path ScratchTest::tree(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) const {
    fs::create_directories(root_ / dir);
    for (const auto& file : files) write_file(root_ / dir / file.first, file.second);
    return root_ / dir;
}

// Outputs get a directory of their own, so listing it shows just what onefile put there. The call
// creates it, so a snapshot of the scratch directory must be taken after the first call.
fs::path ScratchTest::out_dir() const {
    fs::create_directories(root_ / "out");
    return root_ / "out";
}

// Asks the system's sha256sum, whose line starts with the 64 hex digits. The path stands in single
// quotes in a shell command, so it must not contain one.
std::string sha256sum_of(const std::string& bytes, const fs::path& scratch) {
    write_file(scratch, bytes);
    FILE* pipe = popen(("sha256sum '" + scratch.string() + "'").c_str(), "r");
    char line[128] = {};
    if (pipe == nullptr || fgets(line, sizeof line, pipe) == nullptr) return "<sha256sum failed>";
    pclose(pipe);
    return std::string(line, 64);
}

std::string hex_of(const std::string& bytes) {
    std::string hex;
    char digits[3];
    // Unsigned, so that 0xE9 prints as e9 and is not widened as a negative number.
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

namespace {

struct image_section {
    std::string name;
    uint32_t rva, raw_size, raw_at;
};

std::vector<image_section> sections_of(const std::string& image) {
    std::vector<image_section> sections;
    const uint32_t pe = le32(image, 0x3C);
    // The section table follows the optional header, whose size is at pe + 20; its rows are 40
    // bytes long.
    const size_t table = pe + 24 + le16(image, pe + 20);
    for (uint16_t i = 0; i < le16(image, pe + 6); i++) {
        const size_t header = table + 40 * i;
        std::string name = image.substr(header, 8);
        // The field is padded with zeros but has no terminator when the name fills it, as the
        // eight characters of ".onefile" do.
        name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
        sections.push_back({name, le32(image, header + 12), le32(image, header + 16), le32(image, header + 20)});
    }
    return sections;
}

// Turns an address in the loaded image into a file offset: with a section at 0x2000 stored at
// 0x600, 0x2010 gives 0x610. Raw size is the bound, because memory beyond it has no bytes in the
// file.
size_t offset_of(const std::vector<image_section>& sections, uint32_t rva) {
    for (const image_section& s : sections) {
        if (rva >= s.rva && rva - s.rva < s.raw_size) return s.raw_at + (rva - s.rva);
    }
    throw std::runtime_error("address " + std::to_string(rva) + " lies in no section's file data");
}

}  // namespace

std::vector<image_resource> resources_in(const std::string& image) {
    std::vector<image_resource> found;
    const std::vector<image_section> sections = sections_of(image);
    const uint32_t pe = le32(image, 0x3C);
    // The data directories start 112 bytes into a 64-bit optional header (magic 0x20B) and 96 into
    // a 32-bit one. Resources are the third, hence 2 * 8.
    const size_t directories = pe + 24 + (le16(image, pe + 24) == 0x20B ? 112 : 96);
    const uint32_t tree_rva = le32(image, directories + 2 * 8);
    if (tree_rva == 0) return found;
    const size_t tree = offset_of(sections, tree_rva);
    // Each directory: 16 bytes, the counts of named and numbered entries at
    // 12 and 14, then 8-byte entries (name or id, where it leads).
    auto each_entry = [&](size_t directory, auto visit) {
        const size_t count = le16(image, directory + 12) + le16(image, directory + 14);
        for (size_t i = 0; i < count; i++) {
            const size_t entry = directory + 16 + 8 * i;
            // Offsets count from the start of the tree, and their top bit only marks a
            // subdirectory, so it is masked off. Named entries come before numbered ones, so the
            // index tells which kind this is.
            visit(le32(image, entry), tree + (le32(image, entry + 4) & 0x7FFFFFFF), i < le16(image, directory + 12));
        }
    };
    // The levels are type, then name or id, then language.
    each_entry(tree, [&](uint32_t type, size_t names, bool) {
        each_entry(names, [&](uint32_t id, size_t languages, bool named) {
            // Takes the first language only: 16 skips the directory's header and 4 the language
            // id.
            const size_t data_entry = tree + le32(image, languages + 16 + 4);
            // Unlike the offsets inside the tree, the address in a data entry is relative to the
            // image, so it goes through the section table.
            const std::string data = image.substr(offset_of(sections, le32(image, data_entry)), le32(image, data_entry + 4));
            found.push_back({type, named, named ? 0 : id, data});
        });
    });
    return found;
}

// The first match wins. Named resources carry id 0 in the list and are passed over, so they cannot
// answer for a numbered one.
std::string resource_data(const std::string& image, uint32_t type, uint32_t id) {
    for (const image_resource& resource : resources_in(image)) {
        if (resource.type == type && !resource.named && resource.id == id) return resource.data;
    }
    return "<none>";
}

std::string version_text(const std::string& bytes, const std::string& key) {
    const std::string pattern = utf16le(key) + std::string(2, '\0');
    for (size_t at = bytes.find(pattern); at != std::string::npos; at = bytes.find(pattern, at + 1)) {
        // The unit before a key is its type, 1 for text. This also rejects a match on the tail of
        // a longer key, where a letter stands there.
        if (at < 6 || le16(bytes, at - 2) != 1) continue;
        // The value starts at the next multiple of four: "FileVersion" with its terminator takes
        // 24 bytes, so a key at 6 ends at 30 and its value is at 32. It is counted from the start
        // of bytes, so the resource has to begin at a multiple of four in it.
        size_t value = (at + pattern.size() + 3) & ~size_t{3};
        std::u16string text;
        while (value + 1 < bytes.size() && le16(bytes, value) != 0) {
            text.push_back(le16(bytes, value));
            value += 2;
        }
        return to_utf8(text);
    }
    return "<no " + key + " in a version resource>";
}

std::string fixed_file_version(const std::string& bytes) {
    // Finds the structure by its signature, 0xFEEF04BD stored low byte first. The file version is
    // two 32-bit values at 8 and 12, with two parts in each: 1.2 is 0x00010002.
    const size_t at = bytes.find("\xBD\x04\xEF\xFE");
    if (at == std::string::npos || at + 16 > bytes.size()) return "<no VS_FIXEDFILEINFO>";
    const uint32_t high = le32(bytes, at + 8), low = le32(bytes, at + 12);
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
           std::to_string(low & 0xFFFF);
}

std::string descriptor_text(const std::string& image, size_t field) {
    const size_t descriptor = image.find(std::string("onefile:payload\0", 16));
    if (descriptor == std::string::npos) return "<no descriptor>";
    const uint32_t rva = le32(image, descriptor + field);
    if (rva == 0) return "<none>";
    for (const image_section& s : sections_of(image)) {
        if (s.name != ".onefile" || rva < s.rva || rva - s.rva >= s.raw_size) continue;
        std::u16string text;
        for (size_t at = s.raw_at + (rva - s.rva); le16(image, at) != 0; at += 2) text.push_back(le16(image, at));
        return to_utf8(text);
    }
    return "<outside the .onefile section>";
}

std::vector<std::string> icon_images(const std::string& ico) {
    std::vector<std::string> images;
    for (uint16_t i = 0; i < le16(ico, 4); i++) {
        // Six header bytes, then 16 bytes for an entry, with the image's size at 8 and its file
        // offset at 12.
        const size_t entry = 6 + 16 * i;
        images.push_back(ico.substr(le32(ico, entry + 12), le32(ico, entry + 8)));
    }
    return images;
}

std::string noisy_icon() {
    std::string image;
    auto put32 = [&image](uint32_t v) {
        for (int i = 0; i < 4; i++) image.push_back(static_cast<char>(v >> (8 * i)));
    };
    // Header size, width and height; the height is 32 for a 16-pixel icon because it counts the
    // colour rows and the mask rows together.
    put32(40), put32(16), put32(32);
    image += std::string("\x01\x00\x20\x00", 4);  // planes, bits per pixel
    put32(0), put32(0), put32(0), put32(0), put32(0), put32(0);
    // 1024 bytes of pixels, then 16 mask rows of 4 bytes, since two bytes of bits are padded to
    // four. With the 40-byte header the image has 1128 bytes.
    image += filler(16 * 16 * 4, 77) + std::string(16 * 4, '\0');  // pixels, then the AND mask
    std::string ico("\0\0\x01\0\x01\0", 6);
    ico += std::string("\x10\x10\0\0\x01\0\x20\0", 8);
    // The entry ends with the image's size and its offset, 22: the 6-byte header and this one
    // 16-byte entry.
    for (uint32_t v : {static_cast<uint32_t>(image.size()), 22u}) {
        for (int i = 0; i < 4; i++) ico.push_back(static_cast<char>(v >> (8 * i)));
    }
    return ico + image;
}

