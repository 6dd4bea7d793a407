// The files an application is packed from: the DLL first, then everything
// below its directory, each with the archive name it will carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct app_file {
    std::u16string name;  // backslash-separated, relative to the target directory
    std::string path;     // where it is read from
    uint64_t size;
};

// Fails on a missing input, a name Windows could not store as given, or two
// names that would land on the same file.
std::vector<app_file> collect_app_files(const std::string& app_path, const std::string& dir_path);
