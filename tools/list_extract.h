// `onefile list` and `onefile extract`: what an executable or payload carries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

void list_command(const std::string& input_path);
void extract_command(const std::string& input_path, const std::string& directory);

// One text per name in the executable or payload BYTES that the launcher
// refuses to extract ("'NAME': the name ..."); fails on a damaged payload.
std::vector<std::string> names_the_launcher_refuses(std::string_view bytes, const std::string& source);
