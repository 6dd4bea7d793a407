// --target-dir: the template of the directory the launcher extracts into,
// checked with the launcher's own scanner before it is stored.
#pragma once

#include "tools/inputs/build_texts.h"

#include <string>

// What is stored without --target-dir: a fresh directory per run.
std::string default_target_spec();

// Fails, saying why, unless SPEC (UTF-8) can work at run time: every name
// known, the start an absolute place ({TEMP}, {HOME}, {CACHE_DIR}, a drive
// or \\server\share), no character Windows refuses in a path, and room in
// the launcher's 4096-character paths for the directory plus a file name of
// LONGEST_NAME units (the longest packed name, or 0 when unknown). TEXTS are
// what {COMPANY}, {PRODUCT} and {VERSION} insert.
void check_target_spec(const std::string& spec, const build_texts& texts, size_t longest_name);

// True when SPEC names one directory for every run (the cached mode).
bool target_spec_is_cached(const std::string& spec);

// SPEC with the texts put in for {COMPANY}, {PRODUCT} and the version's
// names, every other name left as written: the path as far as it is known
// before a start. SPEC as it is when it cannot be read.
std::string filled_target_spec(const std::string& spec, const build_texts& texts);
