/*
 * Builds the path template for a program's extraction folder from its company and product texts.
 * Each text goes through safe_folder_name on its own, and what is left is joined below a root
 * picked by the execution level. The cleaning works on UTF-16 units and its order matters:
 * reserved names are handled last, because trimming or cutting can leave a bare device name.
 */
#include "tools/inputs/program_target.h"

#include "payload/entry_name_check.h"
#include "tools/platform/text.h"

#include <cstddef>
#include <string_view>

namespace {

constexpr size_t longest_folder_name = 64;  // characters

bool is_dropped(char16_t unit) {
    return unit < 0x20 || unit == 0x7f || std::u16string_view(u"<>:\"/\\|?*{}").find(unit) != std::u16string_view::npos;
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }

void trim_end(std::u16string& name) {
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
}

// At most LONGEST characters: a pair of surrogates is one.
void cap(std::u16string& name, size_t longest) {
    size_t at = 0;
    for (size_t characters = 0; at < name.size() && characters < longest; characters++) {
        // A high surrogate in last place counts as one unit, so the resize below never lengthens
        // the name.
        at += is_high_surrogate(name[at]) && at + 1 < name.size() ? 2 : 1;
    }
    name.resize(at);
    // The cut can leave a dot or space at the end.
    trim_end(name);
}

// The device's name stops at its first dot and at the blanks before it
// (the rule the launcher checks names with); '_' there makes it a name.
void unreserve(std::u16string& name) {
    if (check_entry_name(name.data(), name.size()) != ENTRY_NAME_DEVICE) return;
    size_t stem = name.find(u'.');
    if (stem == std::u16string::npos) stem = name.size();
    while (stem > 0 && name[stem - 1] == u' ') stem--;
    // "nul.txt" becomes "nul_.txt"; a 64-character name grows to 65, hence the second cap.
    name.insert(name.begin() + static_cast<std::ptrdiff_t>(stem), u'_');
    cap(name, longest_folder_name);
}

}  // namespace

std::string safe_folder_name(const std::string& text) {
    std::u16string units;
    utf8_to_utf16(text, units);
    std::u16string name;
    for (char16_t unit : units) {
        // Tests what was kept so far, so "? A" gives "A".
        if (!is_dropped(unit) && !(name.empty() && unit == u' ')) name.push_back(unit);
    }
    trim_end(name);
    cap(name, longest_folder_name);
    unreserve(name);
    return utf16_to_utf8(name);
}

std::string program_target_spec(const build_texts& texts, const std::string& execution_level) {
    const std::string company = safe_folder_name(texts.company);
    const std::string product = safe_folder_name(texts.product);
    // Any other text, even an empty one, selects onefile-admin.
    const std::string root = execution_level == "asInvoker" ? "onefile" : "onefile-admin";
    return "{CACHE_DIR}\\" + root + "\\" + (company.empty() ? "" : company + "\\") +
           (product.empty() ? "program" : product);
}
