// Failures of onefile: every one ends the command with a single line on
// standard error and exit status 1 (see onefile.cpp).
#pragma once

#include <stdexcept>
#include <string>

struct tool_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& message) { throw tool_failure(message); }
