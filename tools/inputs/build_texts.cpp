/*
 * Checks the texts an executable is built with. read_version holds the version rule and answers
 * false when it is broken; parse_version turns that answer into a failure, and check_build_texts
 * calls it after testing the texts' encoding and characters.
 */
#include "tools/inputs/build_texts.h"

#include "tools/platform/failure.h"
#include "tools/platform/text.h"

bool read_version(const std::string& version, std::array<unsigned, 4>& numbers) {
    // Parts not given stay 0, so "1.2" becomes 1, 2, 0, 0. After a false answer the array may
    // still hold the parts read before the bad one.
    numbers = {0, 0, 0, 0};
    size_t count = 0;
    for (size_t start = 0;;) {
        const size_t end = version.find('.', start);
        unsigned long number = 0;
        // The count is tested first, so a fifth part is refused before it could be stored past the
        // array. For the last part END is npos, and substr takes the rest of the text.
        if (count == 4 || !parse_decimal(version.substr(start, end - start), 5, number) || number > 65535) return false;
        numbers[count++] = static_cast<unsigned>(number);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::array<unsigned, 4> parse_version(const std::string& version) {
    std::array<unsigned, 4> numbers;
    if (!read_version(version, numbers)) {
        fail("version '" + version + "' is not 1 to 4 dot-separated numbers from 0 to 65535 (like 1.2.0.0)");
    }
    return numbers;
}

void check_build_texts(const build_texts& texts) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"--company", &texts.company}, {"--product", &texts.product}, {"--version", &texts.version}};
    for (const auto& field : fields) {
        std::u16string converted;
        if (!utf8_to_utf16(*field.second, converted)) fail(std::string(field.first) + " text is not valid UTF-8");
        for (char16_t unit : converted) {
            if (unit < 0x20 || unit == 0x7f) fail(std::string(field.first) + " text holds a control character");
        }
    }
    parse_version(texts.version);
}
