// Checks that the application is a DLL the launcher of the chosen
// architecture can load and call.
#pragma once

#include <string>

enum class target_arch { x86, x64 };

const char* arch_name(target_arch arch);

// Fails unless PATH is a PE DLL for ARCH that exports "run_code" by name.
void check_app_dll(const std::string& path, target_arch arch);
