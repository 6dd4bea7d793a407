/*
 * Words the launcher's verdict on a single name and, for a whole set, folds the case of each name
 * into a map in which clashing names and files standing where a directory is needed show up.
 */
#include "tools/entry_names.h"

#include "payload/entry_name_check.h"

#include "tools/failure.h"
#include "tools/text.h"

#include <map>

std::string entry_name_problem(const std::u16string& name) {
    const entry_name_fault fault = check_entry_name(name.data(), name.size());
    return fault == ENTRY_NAME_SAFE ? "" : entry_name_fault_text(fault);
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
    // This needs a second pass because the map must be complete first: with "a\b" listed before
    // "A", the prefix "a" finds the file only now.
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
