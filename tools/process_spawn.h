// Runs the cross tools (assembler, resource compiler, linker) directly, with
// an argument vector and no shell, so no path or text is ever re-parsed.
#pragma once

#include <string>
#include <vector>

// Fails, with the tool's own complaint, unless it exits with status 0.
void run_tool(const std::vector<std::string>& arguments, const std::string& working_directory);
