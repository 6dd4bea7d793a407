/*
 * Checks a --target-dir template at pack time and puts the build's texts into it. The template is
 * read token by token with the scanner from paths/spec_scanner.h. check_target_spec expands it
 * into a sample path, decides how that path starts, then checks the folder names and the total
 * length. The order matters, because the later steps index into the path at a place the earlier
 * ones have proved to exist. A refusal goes through fail, which does not return, so the code after
 * a check relies on it. filled_target_spec scans the same way but hands back a malformed spec
 * unchanged.
 */
#include "tools/inputs/target_spec.h"

#include "paths/spec_scanner.h"
#include "tools/inputs/entry_names.h"
#include "tools/platform/failure.h"
#include "tools/platform/text.h"

#include <algorithm>
#include <cwchar>

namespace {

// The launcher's target_dir and entry paths hold 4095 characters.
constexpr size_t launcher_path_limit = 4095;

// What a run writes beside a cached directory: "onefile_<pid>_<6>_<11>".
constexpr size_t working_name_length = 37;

// One wchar_t per UTF-16 unit, even where wchar_t has 32 bits: a surrogate pair stays two
// elements, so the cast back to char16_t after scanning loses nothing.
std::wstring wide_of(const std::u16string& units) { return std::wstring(units.begin(), units.end()); }

std::u16string utf16_of(const std::string& utf8, const std::string& what) {
    std::u16string units;
    if (!utf8_to_utf16(utf8, units)) fail(what + " is not valid UTF-8");
    return units;
}

// The spec as onefile can expand it: texts filled in, the run's values at
// their longest, each folder as the shortest it can be ("C:"), so that
// what is too long here is too long on every machine.
struct pack_time_expansion {
    std::u16string path;
    // Set only when the very first token is a folder variable; the path then begins with "C:" and
    // its separator belongs at index 2.
    bool starts_absolute = false;
};

// The process id is the largest 32-bit value, 10 digits, and the time the largest signed 64-bit
// one, 19 digits. The three version names share one text. The empty result is for SPEC_UNKNOWN,
// which expand_at_pack_time refuses before it calls here.
std::u16string value_at_pack_time(spec_variable variable, const build_texts& texts, const std::string& spec) {
    switch (variable) {
    case SPEC_TEMP:
    case SPEC_HOME:
    case SPEC_CACHE_DIR: return u"C:";
    case SPEC_COMPANY: return utf16_of(texts.company, "--company");
    case SPEC_PRODUCT: return utf16_of(texts.product, "--product");
    case SPEC_VERSION:
    case SPEC_FILE_VERSION:
    case SPEC_PRODUCT_VERSION: return utf16_of(texts.version, "--version");
    case SPEC_PID: return u"4294967295";
    case SPEC_TIME_US: return u"000000";
    case SPEC_RANDOM: return u"AAAAAAAAAAA";
    case SPEC_TIME: return u"9223372036854775807";
    case SPEC_PROGRAM:
    case SPEC_PROGRAM_BASE:
    case SPEC_PROGRAM_DIR:
        fail("--target-dir '" + spec + "' uses {PROGRAM...}, which is the program's name as it was typed and may be "
             "relative; use {TEMP}, {HOME} or {CACHE_DIR} instead");
    case SPEC_UNKNOWN: break;
    }
    return u"";
}

pack_time_expansion expand_at_pack_time(const std::string& spec, const build_texts& texts) {
    const std::wstring wide = wide_of(utf16_of(spec, "--target-dir"));
    const std::string refused = "--target-dir '" + spec + "' ";
    spec_scanner scanner;
    spec_scan_start(scanner, wide.c_str());
    pack_time_expansion expansion;
    // The flag holds for the first token alone: "{TEMP}\app" becomes "C:\app" and counts as
    // absolute, while in "x{TEMP}" the folder comes second and does not.
    for (bool first = true;; first = false) {
        const spec_token token = spec_scan_next(scanner);
        switch (token.kind) {
        case SPEC_END: return expansion;
        case SPEC_LITERAL: expansion.path.push_back(static_cast<char16_t>(token.literal)); break;
        case SPEC_VARIABLE: {
            if (token.variable == SPEC_UNKNOWN) {
                const std::string name = utf16_to_utf8(std::u16string(scanner.name, scanner.name + wcslen(scanner.name)));
                // "{}" gets a message of its own, since there is no name to quote.
                if (name.empty()) fail(refused + "holds an empty name {}; known names are listed in onefile --help");
                fail(refused + "holds the unknown name {" + name + "}; known names are listed in onefile --help");
            }
            const bool folder = token.variable == SPEC_TEMP || token.variable == SPEC_HOME || token.variable == SPEC_CACHE_DIR;
            if (first && folder) expansion.starts_absolute = true;
            expansion.path += value_at_pack_time(token.variable, texts, spec);
            break;
        }
        // These cases need no break: fail does not return, so none runs into the next.
        case SPEC_NAME_DROPPED: fail(refused + "opens a name inside a name; close each '{' with '}' first");
        case SPEC_NAME_UNCLOSED: fail(refused + "has a '{' that is never closed");
        case SPEC_NAME_TOO_LONG: fail(refused + "holds a name of 1024 or more characters");
        }
    }
}

// A path shorter than three units leaves the letter at 0, which fails both ranges before path[1]
// and path[2] are read. "C:app" is refused, because without the backslash it is relative to the
// drive's current directory.
bool is_drive_start(const std::u16string& path) {
    const char16_t letter = path.size() >= 3 ? path[0] : 0;
    return ((letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z')) && path[1] == u':' &&
           path[2] == u'\\';
}

// \\server\share\..., and never \\?\ or \\.\, which are no share.
bool is_share_start(const std::u16string& path) {
    if (path.compare(0, 2, u"\\\\") != 0) return false;
    // For \\srv\share\app the server ends at index 5 and the share at 11.
    const size_t server_end = path.find(u'\\', 2);
    if (server_end == std::u16string::npos || server_end == 2) return false;
    const std::u16string server = path.substr(2, server_end - 2);
    if (server == u"?" || server == u".") return false;
    const size_t share_end = path.find(u'\\', server_end + 1);
    // The share must have at least one character: "\\srv\" has size 6 and server_end 5, and 6 > 6
    // is false.
    return (share_end == std::u16string::npos ? path.size() : share_end) > server_end + 1;
}

// Each folder name after the absolute start must be one that Windows keeps
// as given: the rule for packed file names, and NTFS's 255 units a name.
void check_parts(const std::u16string& path, size_t start, const std::string& refused) {
    // START must not lie beyond the path's end, or substr throws. A trailing backslash yields one
    // last empty part, which goes through entry_name_problem like the others.
    for (;;) {
        const size_t end = path.find(u'\\', start);
        const std::u16string part = path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        const std::string problem = entry_name_problem(part);
        if (!problem.empty()) fail(refused + "expands to a path whose folder name '" + utf16_to_utf8(part) + "' " + problem);
        if (part.size() > 255) fail(refused + "has a folder name longer than the 255 characters Windows allows");
        if (end == std::u16string::npos) return;
        start = end + 1;
    }
}

}  // namespace

std::string default_target_spec() {
    std::string spec;
    // Narrowing each character keeps the text intact only while built_in_spec is plain ASCII.
    for (const wchar_t* c = built_in_spec; *c != L'\0'; c++) spec.push_back(static_cast<char>(*c));
    return spec;
}

void check_target_spec(const std::string& spec, const build_texts& texts, size_t longest_name) {
    const std::string refused = "--target-dir '" + spec + "' ";
    if (spec.empty()) fail("--target-dir is empty; give a template such as {CACHE_DIR}\\{COMPANY}\\{PRODUCT}");
    const pack_time_expansion expansion = expand_at_pack_time(spec, texts);
    const std::u16string& path = expansion.path;
    size_t parts_at = 0;
    if (expansion.starts_absolute) {
        // "{TEMP}app" would lengthen the folder's own name instead of naming a directory below it.
        // A bare "{TEMP}" expands to two units, passes here and is refused by the size check
        // below.
        if (path.size() > 2 && path[2] != u'\\') fail(refused + "needs a backslash after its first folder name");
        // Index 3 is the first unit after "C:\", where the folder names to check begin.
        parts_at = 3;
    } else if (is_drive_start(path)) {
        parts_at = 3;
    } else if (is_share_start(path)) {
        // The server and the share are checked as folder names too; a
        // directory of its own must follow them.
        const size_t share_end = path.find(u'\\', path.find(u'\\', 2) + 1);
        if (share_end == std::u16string::npos) fail(refused + "names a share but no directory below it");
        parts_at = 2;
    } else {
        fail(refused + "does not start at an absolute place: begin with {TEMP}, {HOME}, {CACHE_DIR}, a drive "
                       "such as C:\\ or a share such as \\\\server\\share");
    }
    // Has to come before check_parts, which takes a substring at parts_at: "{TEMP}" alone has size
    // 2 and parts_at 3.
    if (path.size() <= parts_at) fail(refused + "names no directory below its start; add a folder such as \\{PRODUCT}");
    check_parts(path, parts_at, refused);
    // The 1 is the separator between directory and file name. The working name's 37 is 8 for
    // "onefile_", 10 for the process id, 1 + 6 and 1 + 11, and it sets the floor when longest_name
    // is 0 or small: "C:\app" needs 6 + 1 + 37 = 44. A total of exactly 4095 still passes.
    const size_t needed = path.size() + 1 + std::max(longest_name, working_name_length);
    if (needed > launcher_path_limit) {
        fail(refused + "leaves no room: with the longest file name a path would be at least " + std::to_string(needed) +
             " characters, and the launcher holds " + std::to_string(launcher_path_limit));
    }
}

// Expects a spec that check_target_spec has accepted: the result of the conversion is not looked
// at here.
bool target_spec_is_cached(const std::string& spec) {
    std::u16string units;
    utf8_to_utf16(spec, units);
    return !spec_is_per_run(wide_of(units).c_str());
}

std::string filled_target_spec(const std::string& spec, const build_texts& texts) {
    std::u16string units;
    if (!utf8_to_utf16(spec, units)) return spec;
    const std::wstring wide = wide_of(units);
    spec_scanner scanner;
    spec_scan_start(scanner, wide.c_str());
    std::u16string filled;
    for (;;) {
        const spec_token token = spec_scan_next(scanner);
        if (token.kind == SPEC_END) return utf16_to_utf8(filled);
        // A malformed brace drops what was filled so far, so the caller gets the whole spec or a
        // whole result, never a half-filled one.
        if (token.kind != SPEC_LITERAL && token.kind != SPEC_VARIABLE) return spec;
        const spec_variable variable = token.variable;
        if (token.kind == SPEC_LITERAL) {
            filled.push_back(static_cast<char16_t>(token.literal));
        } else if (variable == SPEC_COMPANY || variable == SPEC_PRODUCT) {
            filled += utf16_of(variable == SPEC_COMPANY ? texts.company : texts.product, "the text");
        } else if (variable == SPEC_VERSION || variable == SPEC_FILE_VERSION || variable == SPEC_PRODUCT_VERSION) {
            filled += utf16_of(texts.version, "the version");
        } else {
            // The scanner strips the braces, so they are put back. An unknown name also ends up
            // here and stays as written.
            filled += u"{" + std::u16string(scanner.name, scanner.name + wcslen(scanner.name)) + u"}";
        }
    }
}
