/*
 * Checks the --app-id text by converting it to UTF-16 and then testing its length and its units,
 * failing at the first problem.
 */
#include "tools/inputs/app_id.h"

#include "tools/platform/failure.h"
#include "tools/platform/text.h"

namespace {

// The most SetCurrentProcessExplicitAppUserModelID takes.
constexpr size_t longest_app_id = 128;

const char* what_to_give = "give one such as MyCompany.MyApp";

}  // namespace

void check_app_id(const std::string& id) {
    std::u16string units;
    if (!utf8_to_utf16(id, units)) fail("--app-id is not valid UTF-8; " + std::string(what_to_give));
    // Counted after the conversion, so a character outside the basic plane takes two of the 128
    // units.
    if (units.empty() || units.size() > longest_app_id) {
        fail("--app-id must be 1 to 128 characters, not " + std::to_string(units.size()) + "; " + what_to_give);
    }
    for (char16_t unit : units) {
        if (unit == u' ') fail("--app-id '" + id + "' holds a space, which Windows refuses there; " + what_to_give);
        if (unit < 0x20 || unit == 0x7f) fail("--app-id holds a control character; " + std::string(what_to_give));
    }
}
