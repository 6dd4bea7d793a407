/*
 * Splits a name at its backslashes and judges the parts from left to right, stopping at the first
 * fault. Both public overloads enter the same templates, so 16-bit and wide names are held to the
 * same rules. The given length alone bounds the reading: no terminator is needed, and a zero unit
 * inside it is refused as a control character. Nothing is allocated or kept between calls.
 */
#include "payload/entry_name_check.h"

namespace {

template <typename unit>
bool is_forbidden_unit(unit u) {
    return u < 0x20 || u == '<' || u == '>' || u == '"' || u == '|' || u == '?' || u == '*' ||
           static_cast<unsigned long>(u) > 0xFFFF;
}

template <typename unit>
unit ascii_upper(unit u) {
    return u >= 'a' && u <= 'z' ? static_cast<unit>(u - 'a' + 'A') : u;
}

// `count` units of `part` equal `word` (upper-case ASCII) but for case.
template <typename unit>
bool equals_folded(const unit* part, size_t count, const char* word) {
    // The word's end is tested first, so a longer part stops there instead of reading past it; a
    // shorter one, "CO" against "CON", fails at the final test.
    size_t i = 0;
    for (; i < count; i++) {
        if (word[i] == '\0' || ascii_upper(part[i]) != static_cast<unit>(word[i])) return false;
    }
    return word[i] == '\0';
}

// The ports' number: 0-9, and the superscript digits one to three, which
// Windows folds to 1-3 when it looks a name up (COM\u00b9 opens COM1).
template <typename unit>
bool is_port_digit(unit u) {
    return (u >= '0' && u <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT followed by one port
// digit name devices in every directory, with any extension, and with
// blanks before the extension.
template <typename unit>
bool is_reserved_device(const unit* part, size_t count) {
    // The stem ends at the first dot, then loses its blanks: "nul .tar.gz" gives "nul " and then
    // "nul", a device.
    size_t stem = 0;
    while (stem < count && part[stem] != '.') stem++;
    while (stem > 0 && part[stem - 1] == ' ') stem--;
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : devices) {
        if (equals_folded(part, stem, device)) return true;
    }
    // The length test must come first, as it makes part[3] readable. "com1.txt" has a stem of 4
    // and is refused; "COM10" has 5 and passes.
    return stem == 4 && (equals_folded(part, 3, "COM") || equals_folded(part, 3, "LPT")) && is_port_digit(part[3]);
}

template <typename unit>
entry_name_fault check_part(const unit* part, size_t count) {
    // Must stay first: the tests of part[0] and part[count - 1] need at least one unit.
    if (count == 0) return ENTRY_NAME_EMPTY_PART;
    if (part[0] == '.' && (count == 1 || (count == 2 && part[1] == '.'))) return ENTRY_NAME_DOT_PART;
    for (size_t i = 0; i < count; i++) {
        if (part[i] == ':') return ENTRY_NAME_COLON;
        if (part[i] == '/') return ENTRY_NAME_FORWARD_SLASH;
        if (is_forbidden_unit(part[i])) return ENTRY_NAME_FORBIDDEN_CHARACTER;
    }
    // Also catches "...", which the dot-part test above lets through.
    if (part[count - 1] == '.' || part[count - 1] == ' ') return ENTRY_NAME_TRAILING_DOT_OR_SPACE;
    if (is_reserved_device(part, count)) return ENTRY_NAME_DEVICE;
    return ENTRY_NAME_SAFE;
}

template <typename unit>
entry_name_fault check_name(const unit* name, size_t length) {
    if (length == 0) return ENTRY_NAME_EMPTY;
    if (length > ENTRY_NAME_MAX_UNITS) return ENTRY_NAME_TOO_LONG;
    size_t start = 0;
    // The extra round at i == length closes the last part without reading name[length]. For "a\"
    // it finds a part of zero units, so a trailing backslash is refused.
    for (size_t i = 0; i <= length; i++) {
        if (i < length && name[i] != '\\') continue;
        const entry_name_fault fault = check_part(name + start, i - start);
        if (fault != ENTRY_NAME_SAFE) return fault;
        start = i + 1;
    }
    return ENTRY_NAME_SAFE;
}

}  // namespace

entry_name_fault check_entry_name(const char16_t* name, size_t length) {
    return check_name(name, length);
}

entry_name_fault check_entry_name(const wchar_t* name, size_t length) {
    return check_name(name, length);
}

const char* entry_name_fault_text(entry_name_fault fault) {
    switch (fault) {
    case ENTRY_NAME_SAFE: return "is safe";
    case ENTRY_NAME_EMPTY: return "is empty";
    case ENTRY_NAME_TOO_LONG: return "is 1024 or more UTF-16 units long";
    case ENTRY_NAME_EMPTY_PART: return "has an empty part (absolute, or a doubled backslash)";
    case ENTRY_NAME_DOT_PART: return "has a '.' or '..' part";
    case ENTRY_NAME_COLON: return "holds a drive or stream colon";
    case ENTRY_NAME_FORWARD_SLASH: return "holds a forward slash";
    case ENTRY_NAME_FORBIDDEN_CHARACTER: return "holds a character Windows forbids in file names";
    case ENTRY_NAME_TRAILING_DOT_OR_SPACE: return "has a part ending in a dot or space, which Windows drops";
    case ENTRY_NAME_DEVICE: return "has a part that Windows reserves for a device";
    }
    // Reached only by a value outside the enumerators, so the caller gets a usable text even then.
    return "is refused";
}
