// Names of the files onefile packs: the launcher's own rule for each name,
// and the checks that only a whole set of names can fail.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// Empty when the name meets the launcher's rule (payload/entry_name_check.h),
// else why not (for the message).
std::string entry_name_problem(const std::u16string& name);

// The names seen so far, as Windows would store them (case folded): a file
// of each, and a directory for each name's leading parts.
struct name_registry {
    std::map<std::u16string, std::u16string, std::less<>> files;        // folded -> as given
    std::map<std::u16string, std::u16string, std::less<>> directories;  // folded -> a name below it, as given
};

// Fails when NAME lands where a name registered before did: the same name,
// the same but for case, or a file where the other needs a directory (and
// the other way round).
void register_name(name_registry& registry, const std::u16string& name);

// The same for a whole set of names.
void check_names_distinct(const std::vector<std::u16string>& names);
