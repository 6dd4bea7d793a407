// Names of the files onefile packs: the launcher's own rule for each name,
// and the checks that only a whole set of names can fail.
#pragma once

#include <string>
#include <vector>

// Empty when the name meets the launcher's rule (payload/entry_name_check.h),
// else why not (for the message).
std::string entry_name_problem(const std::u16string& name);

// Fails on two names equal but for case, or a file named like a directory
// that another name needs.
void check_names_distinct(const std::vector<std::u16string>& names);
