/*
 * Converts text between UTF-8 and UTF-16, folds case one unit at a time, and parses short decimal
 * numbers. Decoding UTF-8 is strict and stops at the first bad sequence, while the way back
 * replaces what it cannot pair, so of the two only the first can report failure.
 */
#include "tools/platform/text.h"

#include "tools/platform/platform.h"

// On false, utf16 keeps whatever was decoded before the bad sequence.
bool utf8_to_utf16(const std::string& utf8, std::u16string& utf16) {
    utf16.clear();
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        unsigned length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > utf8.size()) return false;
        // The mask strips the length marker from the lead byte: for three bytes, 0x7f >> 3 is
        // 0x0f. A single byte is taken whole, as 0x7f >> 1 would lose a bit.
        char32_t code = length == 1 ? lead : lead & (0x7f >> length);
        for (unsigned k = 1; k < length; k++) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Indexed by length, to refuse overlong forms: C0 80 decodes to 0, below 0x80.
        static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        // U+1F600 leaves 0xf600, which splits into 0xd83d and 0xde00.
        if (code >= 0x10000) {
            utf16.push_back(static_cast<char16_t>(0xd800 + ((code - 0x10000) >> 10)));
            utf16.push_back(static_cast<char16_t>(0xdc00 + ((code - 0x10000) & 0x3ff)));
        } else {
            utf16.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return true;
}

static void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

std::string utf16_to_utf8(const std::u16string& utf16) {
    std::string out;
    for (size_t i = 0; i < utf16.size(); i++) {
        char32_t code = utf16[i];
        // A high surrogate at the very end, or before anything but a low one, goes to the
        // replacement below.
        if (code >= 0xd800 && code <= 0xdbff && i + 1 < utf16.size() && utf16[i + 1] >= 0xdc00 && utf16[i + 1] <= 0xdfff) {
            code = 0x10000 + ((code - 0xd800) << 10) + (utf16[i + 1] - 0xdc00);
            i++;
        } else if (code >= 0xd800 && code <= 0xdfff) {
            code = 0xfffd;
        }
        append_utf8(out, code);
    }
    return out;
}

std::u16string fold_case(const std::u16string& text) {
    std::u16string folded = text;
    for (char16_t& unit : folded) unit = upper_case_unit(unit);
    return folded;
}

// On false, value is untouched. MAX_DIGITS must keep the number within unsigned long, since
// std::stoul throws beyond it.
bool parse_decimal(const std::string& text, size_t max_digits, unsigned long& value) {
    if (text.empty() || text.size() > max_digits || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoul(text);
    return true;
}
