// The texts an executable is built with: they go into its version resource
// and its build data, where the path templates read them.
#pragma once

#include <array>
#include <string>

struct build_texts {
    std::string company;
    std::string product;
    std::string version;  // as given: 1 to 4 numbers
};

// Fails unless VERSION is 1 to 4 dot-separated numbers of 0 to 65535.
std::array<unsigned, 4> parse_version(const std::string& version);

// The same rule, answering false instead of failing: for texts a program
// states, which onefile takes only when they follow it.
bool read_version(const std::string& version, std::array<unsigned, 4>& numbers);

// Fails on invalid UTF-8 or control characters, which neither the version
// resource nor a path template can hold.
void check_build_texts(const build_texts& texts);
