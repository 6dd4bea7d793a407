// The words of an onefile command line: the command, its operands and options.
#pragma once

#include <map>
#include <string>
#include <vector>

struct command_line {
    std::string command;
    std::vector<std::string> operands;
    std::map<std::string, std::string> options;  // by name, "-o" or "--arch"
};

// Fails on an option the command does not take, one missing its value, or a
// switch given a value.
command_line parse_command_line(int argc, char** argv);

std::string option_or(const command_line& line, const std::string& name, const std::string& fallback);

// Whether the option (a switch such as --json, or any other) was given.
bool has_option(const command_line& line, const std::string& name);

extern const char usage_text[];
