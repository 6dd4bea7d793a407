/*
 * Splits a path template into tokens, one per call, and tells from them whether a template gives
 * each run its own directory. spec_scan_start must come first; the scanner then keeps the position
 * between calls and reuses its one name buffer. The template is read in place, so its text must
 * outlive the scan.
 */
#include "paths/spec_scanner.h"

const wchar_t built_in_spec[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";

void spec_scan_start(spec_scanner& scanner, const wchar_t* spec) {
    scanner.next = spec;
    scanner.name[0] = L'\0';
}

static wchar_t ascii_upper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Only `name` is folded, so `variable` must be upper case. Both must end together: TIME_US does
// not match TIME.
static bool is_name(const wchar_t* name, const wchar_t* variable) {
    for (; *name != L'\0' && ascii_upper(*name) == *variable; name++, variable++) {
    }
    return *name == L'\0' && *variable == L'\0';
}

spec_variable spec_variable_named(const wchar_t* name) {
    static const struct {
        const wchar_t* name;
        spec_variable variable;
    } variables[] = {
        {L"TEMP", SPEC_TEMP},
        {L"PROGRAM", SPEC_PROGRAM},
        {L"PROGRAM_BASE", SPEC_PROGRAM_BASE},
        {L"PROGRAM_DIR", SPEC_PROGRAM_DIR},
        {L"PID", SPEC_PID},
        {L"HOME", SPEC_HOME},
        {L"CACHE_DIR", SPEC_CACHE_DIR},
        {L"COMPANY", SPEC_COMPANY},
        {L"PRODUCT", SPEC_PRODUCT},
        {L"VERSION", SPEC_VERSION},
        {L"FILE_VERSION", SPEC_FILE_VERSION},
        {L"PRODUCT_VERSION", SPEC_PRODUCT_VERSION},
        {L"RANDOM", SPEC_RANDOM},
        {L"TIME_US", SPEC_TIME_US},
        {L"TIME", SPEC_TIME},
    };
    for (const auto& entry : variables) {
        if (is_name(name, entry.name)) return entry.variable;
    }
    return SPEC_UNKNOWN;
}

spec_token spec_scan_next(spec_scanner& scanner) {
    bool in_name = false;
    size_t name_length = 0;
    for (; *scanner.next != L'\0'; scanner.next++) {
        const wchar_t c = *scanner.next;
        if (c == L'{') {
            if (in_name) {
                // The caller learns of the drop; the new name starts after it.
                scanner.name[0] = L'\0';
                // `next` stays on the second '{', so the following call opens the new name there:
                // {A{PID} gives a drop, then PID.
                return {SPEC_NAME_DROPPED, L'\0', SPEC_UNKNOWN};
            }
            in_name = true;
            name_length = 0;
            scanner.name[0] = L'\0';
        } else if (c == L'}' && in_name) {
            scanner.next++;
            return {SPEC_VARIABLE, L'\0', spec_variable_named(scanner.name)};
        } else if (in_name) {
            // Keeps a slot for the terminator: 1023 characters fit. `next` stays on the one that
            // did not, so a further call would read the rest as literals.
            if (name_length + 1 >= SPEC_NAME_CAPACITY) return {SPEC_NAME_TOO_LONG, L'\0', SPEC_UNKNOWN};
            scanner.name[name_length++] = c;
            scanner.name[name_length] = L'\0';
        } else {
            scanner.next++;
            return {SPEC_LITERAL, c, SPEC_UNKNOWN};
        }
    }
    // `next` rests on the terminator, so the call after an unclosed name gives SPEC_END.
    return {in_name ? SPEC_NAME_UNCLOSED : SPEC_END, L'\0', SPEC_UNKNOWN};
}

bool spec_is_per_run(const wchar_t* spec) {
    spec_scanner scanner;
    spec_scan_start(scanner, spec);
    for (;;) {
        const spec_token token = spec_scan_next(scanner);
        // Only a closed name counts: a template that ends in {PID gives false.
        if (token.kind == SPEC_END || token.kind == SPEC_NAME_UNCLOSED || token.kind == SPEC_NAME_TOO_LONG) return false;
        if (token.kind != SPEC_VARIABLE) continue;
        const spec_variable v = token.variable;
        if (v == SPEC_PID || v == SPEC_TIME_US || v == SPEC_RANDOM || v == SPEC_TIME) return true;
    }
}
