// The texts an executable is built with, checked and put in the forms the
// generated assembly and resource script need.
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

// Fails on invalid UTF-8 or control characters, which neither the version
// resource nor a path template can hold.
void check_build_texts(const build_texts& texts);

// VALUE escaped for the inside of an .rc string literal (UTF-8 source).
std::string rc_escaped(const std::string& value);

// The UTF-16 units of TEXT and a terminating zero, as assembler directives.
std::string utf16_directives(const std::string& text);
