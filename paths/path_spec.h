// Expansion of path templates such as "{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}".
#pragma once

#include <stddef.h>
#include <stdint.h>

// Expands `spec` into `output` (capacity in characters, terminator included).
// False for an unknown variable name, a failed folder lookup or a literal
// that finds no room; `output` then holds what was produced, terminated.
// A value that does not fit is a limit stop.
bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity);

// The 11 base64url characters that {RANDOM} derives from a 32-bit seed
// (0 counts as 1), terminated.
void random_text_from_seed(uint32_t seed, wchar_t text[12]);
