/*
 * Checks archive names one by one and against each other. register_name looks a name up, case
 * folded, among the files and directories registered so far, and adds it only after the lookups
 * find no clash. Both maps keep a spelling as given, so that messages can show the names the user
 * knows.
 */
#include "tools/inputs/entry_names.h"

#include "payload/entry_name_check.h"

#include "tools/platform/failure.h"
#include "tools/platform/text.h"

#include <map>

std::string entry_name_problem(const std::u16string& name) {
    const entry_name_fault fault = check_entry_name(name.data(), name.size());
    return fault == ENTRY_NAME_SAFE ? "" : entry_name_fault_text(fault);
}

void register_name(name_registry& registry, const std::u16string& name) {
    const std::u16string folded = fold_case(name);
    const auto same = registry.files.find(folded);
    if (same != registry.files.end()) {
        if (same->second == name) fail("'" + utf16_to_utf8(name) + "' is there twice; Windows would store one file");
        fail("names '" + utf16_to_utf8(same->second) + "' and '" + utf16_to_utf8(name) +
             "' differ only in case; Windows would store them as one file");
    }
    const auto below = registry.directories.find(folded);
    if (below != registry.directories.end()) {
        fail("'" + utf16_to_utf8(name) + "' is a file, but '" + utf16_to_utf8(below->second) +
             "' needs a directory of that name");
    }
    // Longest first: a part already known as a directory was checked, with
    // every part above it, when it was registered.
    for (size_t cut = folded.rfind(u'\\'); cut != std::u16string::npos && cut != 0; cut = folded.rfind(u'\\', cut - 1)) {
        // A view into FOLDED serves as the key without a copy, which the maps allow through
        // std::less<>. For a\b\c.txt the parts are a\b and then a.
        const std::u16string_view part(folded.data(), cut);
        // Stopping early stays right later on, because a file whose name equals a registered
        // directory is refused above.
        if (registry.directories.find(part) != registry.directories.end()) break;
        const auto file = registry.files.find(part);
        if (file != registry.files.end()) {
            fail("'" + utf16_to_utf8(file->second) + "' is a file, but '" + utf16_to_utf8(name) +
                 "' needs a directory of that name");
        }
        // NAME is stored as the example of a file that needs this directory, for the message when
        // a file of that name turns up.
        registry.directories.emplace(std::u16string(part), name);
    }
    registry.files.emplace(folded, name);
}

void check_names_distinct(const std::vector<std::u16string>& names) {
    name_registry registry;
    for (const std::u16string& name : names) register_name(registry, name);
}
