// The one rule every archive entry name must meet: onefile applies it to the
// files it packs, the launcher to every name it reads before writing
// anything under it. A name that passes stays below the target directory and
// is stored by Windows under exactly that name. Needs nothing of Windows.
#pragma once

#include <stddef.h>

// The longest name the launcher can read, in UTF-16 units without the
// terminating zero (its name buffer holds 1024 units).
enum { ENTRY_NAME_MAX_UNITS = 1023 };

enum entry_name_fault {
    ENTRY_NAME_SAFE = 0,
    ENTRY_NAME_EMPTY,
    ENTRY_NAME_TOO_LONG,
    ENTRY_NAME_EMPTY_PART,          // leading or doubled backslash, trailing backslash
    ENTRY_NAME_DOT_PART,            // a "." or ".." component
    ENTRY_NAME_COLON,               // a drive or an alternate data stream
    ENTRY_NAME_FORWARD_SLASH,       // a second separator Windows honours
    ENTRY_NAME_FORBIDDEN_CHARACTER, // control characters and < > " | ? *
    ENTRY_NAME_TRAILING_DOT_OR_SPACE,
    ENTRY_NAME_DEVICE,              // CON, NUL, COM0-9, LPT\u00b9, ... with any extension
};

// `length` units of `name`, components separated by backslashes. The wide
// form serves the launcher (16-bit units on Windows; the native fuzzing
// build passes its 32-bit units, and any unit above 0xFFFF is refused there
// as no UTF-16 name could hold it).
entry_name_fault check_entry_name(const char16_t* name, size_t length);
entry_name_fault check_entry_name(const wchar_t* name, size_t length);

// Why a name fails, as the end of "the name ...": for onefile's messages.
const char* entry_name_fault_text(entry_name_fault fault);
