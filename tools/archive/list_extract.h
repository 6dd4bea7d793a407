// `onefile list` and `onefile extract`: what an executable or payload carries.
#pragma once

#include <string>

void list_command(const std::string& input_path);
void extract_command(const std::string& input_path, const std::string& directory);
