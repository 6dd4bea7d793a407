// The rules an archive name must meet so that the launcher writes the file
// under the very name it was packed with, inside the target directory.
#pragma once

#include <string>
#include <vector>

// The longest name the launcher can read, in UTF-16 units without the
// terminating zero (its name buffer holds 1024 units).
constexpr size_t max_entry_name_units = 1023;

// Empty when the name is acceptable, else why not (for the message).
std::string entry_name_problem(const std::u16string& name);

// Fails on two names equal but for case, or a file named like a directory
// that another name needs.
void check_names_distinct(const std::vector<std::u16string>& names);
