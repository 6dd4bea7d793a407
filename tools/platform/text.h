// Conversions between the UTF-8 of Linux names and arguments and the UTF-16
// of the archive and the launcher's build texts.
#pragma once

#include <string>

// False when the bytes are not valid UTF-8.
bool utf8_to_utf16(const std::string& utf8, std::u16string& utf16);

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const std::u16string& utf16);

// Simple case folding as Windows compares file names (no locale involved).
std::u16string fold_case(const std::u16string& text);

// Reads TEXT as a decimal number of 1 to MAX_DIGITS digits and nothing else.
bool parse_decimal(const std::string& text, size_t max_digits, unsigned long& value);
