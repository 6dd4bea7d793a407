// What onefile asks of the operating system, in one small set of calls:
// platform_posix.cpp implements them for Linux, platform_windows.cpp for
// Windows. Paths and texts are UTF-8 on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The separator that paths onefile puts together use: '/' or '\'.
extern const char native_separator;

// Like fopen; null on failure, with the reason in system_error_text().
FILE* open_file(const std::string& path, const char* mode);
std::string system_error_text();

bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

// Opens PATH for reading when it is a regular file (a link to one counts),
// with its size in SIZE. Null otherwise, with the reason in
// system_error_text(): a FIFO or a device is never opened for a read that
// could wait for a writer or never end.
FILE* open_regular_file(const std::string& path, uint64_t& size);

// Empty when nothing stands at PATH or a regular file does; else what does
// ("a directory", "a FIFO", "a device", "a symbolic link", ...), which an
// output must never replace.
std::string other_than_file_at(const std::string& path);

// A new file in the folder of FINAL_PATH, under a name nobody else uses,
// opened for writing; its name goes to CREATED. Null on failure. The name is
// short whatever FINAL_PATH's is, so that every name the file system takes
// can be written through it.
FILE* create_unique_file(const std::string& final_path, std::string& created);

// Gives a closed temporary file the permissions a new file (or program)
// usually gets, where the system has such permissions.
void give_usual_permissions(const std::string& temporary, bool executable);

// Gives a closed file its final name, replacing a file of that name in one step.
bool replace_file(const std::string& temporary, const std::string& final_path);

void remove_file(const std::string& path);

// Makes PATH a directory unless it is one already. False when something
// else stands there (a symbolic link is never followed) or it cannot be made.
// A directory it made is added to CREATED.
bool make_directory(const std::string& path, std::vector<std::string>* created = nullptr);

// Removes an empty directory; nothing happens to one that is not empty.
void remove_directory(const std::string& path);

// A regular file's bytes, mapped read-only (no mapping for an empty file);
// anything else fails as open_regular_file does.
struct mapped_file {
    const char* data = nullptr;
    size_t size = 0;
};
bool map_readonly(const std::string& path, mapped_file& file);
void unmap_file(mapped_file& file);

// Hands the whole pages within [data, data + length) of a mapped file back
// to the system; they are read again if touched.
void forget_pages(const char* data, size_t length);

// Whether standard error is a terminal (a console on Windows).
bool error_stream_is_terminal();

// Makes what was written to FILE durable before it is renamed into place,
// so that a crash cannot leave a final name on missing bytes. False on failure.
bool flush_to_disk(FILE* file);

// The folder holding the running onefile; empty when it cannot be told.
std::string own_directory();

std::string environment_value(const char* name);

// The unit as Windows upper-cases file names for comparison.
char16_t upper_case_unit(char16_t unit);

// Both mains call this with the arguments as UTF-8.
int onefile_main(int argc, char** argv);
