// SHA-256 (FIPS 180-4), for the payload identity that a cached launcher
// directory's record must match.
#pragma once

#include <array>
#include <string_view>

std::array<unsigned char, 32> sha256(std::string_view bytes);
