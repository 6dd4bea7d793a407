// The path template language: its scanner and its variable names. The
// launcher expands templates with it and onefile checks --target-dir with
// it, so both read a template the same way. Needs nothing of Windows.
#pragma once

#include <stddef.h>

enum { SPEC_NAME_CAPACITY = 1024 };

// What a launcher uses when nobody chose a target directory: a fresh
// directory per run under the user's temporary folder.
extern const wchar_t built_in_spec[];

enum spec_variable {
    SPEC_UNKNOWN,
    SPEC_TEMP,
    SPEC_PROGRAM,
    SPEC_PROGRAM_BASE,
    SPEC_PROGRAM_DIR,
    SPEC_PID,
    SPEC_HOME,
    SPEC_CACHE_DIR,
    SPEC_COMPANY,
    SPEC_PRODUCT,
    SPEC_VERSION,
    SPEC_FILE_VERSION,
    SPEC_PRODUCT_VERSION,
    SPEC_RANDOM,
    SPEC_TIME_US,
    SPEC_TIME,
};

enum spec_token_kind {
    SPEC_END,            // the template is used up
    SPEC_LITERAL,        // `literal` is one character to copy
    SPEC_VARIABLE,       // a name closed by '}': `variable`, SPEC_UNKNOWN for none of ours
    SPEC_NAME_DROPPED,   // a second '{' dropped the name collected so far
    SPEC_NAME_UNCLOSED,  // the template ended inside a name, which is dropped
    SPEC_NAME_TOO_LONG,  // a name of SPEC_NAME_CAPACITY characters or more
};

struct spec_scanner {
    const wchar_t* next;
    wchar_t name[SPEC_NAME_CAPACITY];  // the name collected, terminated
};

struct spec_token {
    spec_token_kind kind;
    wchar_t literal;
    spec_variable variable;
};

void spec_scan_start(spec_scanner& scanner, const wchar_t* spec);

// The next token. '{' opens a name and '}' closes it; a '}' with no name
// open is an ordinary character; there is no escape.
spec_token spec_scan_next(spec_scanner& scanner);

// The variable `name` stands for, compared without regard to ASCII case.
spec_variable spec_variable_named(const wchar_t* name);

// True when the template holds {PID}, {TIME_US}, {RANDOM} or {TIME}: each
// run then gets a directory of its own, removed at its end. Any other
// template names one directory that outlives the run (the cached mode).
bool spec_is_per_run(const wchar_t* spec);
