// `onefile info`: what an executable or payload carries, for a person (sizes
// in KiB, MiB, GiB) or, with --json, as one JSON object for scripts.
#pragma once

#include <string>

void info_command(const std::string& input_path, bool json);
