// What onefile asks of the operating system, in one small set of calls:
// platform_posix.cpp implements them for Linux, platform_windows.cpp for
// Windows. Paths and texts are UTF-8 on both sides.
#pragma once

#include <cstdio>
#include <string>

// The separator that paths onefile puts together use: '/' or '\'.
extern const char native_separator;

// Like fopen; null on failure, with the reason in system_error_text().
FILE* open_file(const std::string& path, const char* mode);
std::string system_error_text();

bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

// A new file in the folder of FINAL_PATH, under a name nobody else uses,
// opened for writing; its name goes to CREATED. Null on failure.
FILE* create_unique_file(const std::string& final_path, std::string& created);

// Gives a closed temporary file the usual permissions and then the final
// name, replacing a file of that name in one step.
bool publish_file(const std::string& temporary, const std::string& final_path, bool executable);

void remove_file(const std::string& path);

// Makes PATH a directory unless it is one already. False when something
// else stands there (a symbolic link is never followed) or it cannot be made.
bool make_directory(const std::string& path);

// A file for intermediate bytes, read back by the same process and gone
// when it is closed. Null on failure.
FILE* open_scratch_file();

// The folder holding the running onefile; empty when it cannot be told.
std::string own_directory();

std::string environment_value(const char* name);

// The unit as Windows upper-cases file names for comparison.
char16_t upper_case_unit(char16_t unit);

// Both mains call this with the arguments as UTF-8.
int onefile_main(int argc, char** argv);
