// UTF-16 as Windows hands it out, as the UTF-8 that onefile works in
// (platform_windows.cpp).
#pragma once

#include <cstddef>
#include <string>

std::string narrow(const wchar_t* wide, size_t length);
