// The files an application is packed from: the application first, then
// everything below its directory, each with the archive name it will carry.
// An application inside that directory keeps its place in it (bin\tool.exe)
// and is packed once.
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
