#include "tools/inputs/entry_names.h"

#include "tools/platform/failure.h"
#include "tools/platform/text.h"

#include <map>

static bool is_forbidden_unit(char16_t unit) {
    return unit < 0x20 || unit == u'<' || unit == u'>' || unit == u':' || unit == u'"' || unit == u'/' ||
           unit == u'|' || unit == u'?' || unit == u'*';
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices in every directory,
// with any extension.
static bool is_reserved_device(const std::u16string& part) {
    const std::u16string stem = fold_case(part.substr(0, part.find(u'.')));
    if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0) &&
           stem[3] >= u'1' && stem[3] <= u'9';
}

static std::string part_problem(const std::u16string& part) {
    if (part.empty()) return "has an empty part (absolute, or a doubled backslash)";
    if (part == u"." || part == u"..") return "has a '.' or '..' part";
    for (char16_t unit : part) {
        if (unit == u':') return "holds a drive or stream colon";
        if (unit == u'/') return "holds a forward slash";
        if (is_forbidden_unit(unit)) return "holds a character Windows forbids in file names";
    }
    if (part.back() == u'.' || part.back() == u' ') return "has a part ending in a dot or space, which Windows drops";
    if (is_reserved_device(part)) return "has a part that Windows reserves for a device";
    return "";
}

std::string entry_name_problem(const std::u16string& name) {
    if (name.empty()) return "is empty";
    if (name.size() > max_entry_name_units) return "is 1024 or more UTF-16 units long";
    size_t start = 0;
    for (;;) {
        const size_t end = name.find(u'\\', start);
        const std::string problem = part_problem(name.substr(start, end - start));
        if (!problem.empty()) return problem;
        if (end == std::u16string::npos) return "";
        start = end + 1;
    }
}

void check_names_distinct(const std::vector<std::u16string>& names) {
    std::map<std::u16string, std::u16string> files;
    for (const std::u16string& name : names) {
        const auto placed = files.emplace(fold_case(name), name);
        if (!placed.second) {
            fail("names '" + utf16_to_utf8(placed.first->second) + "' and '" + utf16_to_utf8(name) +
                 "' differ only in case; Windows would store them as one file");
        }
    }
    for (const std::u16string& name : names) {
        for (size_t cut = name.find(u'\\'); cut != std::u16string::npos; cut = name.find(u'\\', cut + 1)) {
            const auto file = files.find(fold_case(name.substr(0, cut)));
            if (file != files.end()) {
                fail("'" + utf16_to_utf8(file->second) + "' is a file, but '" + utf16_to_utf8(name) +
                     "' needs a directory of that name");
            }
        }
    }
}
