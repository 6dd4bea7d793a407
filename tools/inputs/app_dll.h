// Checks that the application is a DLL the launcher of the chosen
// architecture can load and call.
#pragma once

#include <string>
#include <string_view>

enum class target_arch { x86, x64 };

const char* arch_name(target_arch arch);

// Fails unless PATH is a PE DLL for ARCH that exports "run_code" by name.
void check_app_dll(const std::string& path, target_arch arch);

// The same check on the file's BYTES, named PATH in messages (for fuzzing).
void check_app_dll_bytes(std::string_view bytes, const std::string& path, target_arch arch);
