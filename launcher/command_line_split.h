// Splitting a command line into arguments by the rules of the system's
// CommandLineToArgvW, without loading the shell library that holds it.
#pragma once

enum { SPLIT_TEXT_CAPACITY = 32768, SPLIT_ARGUMENTS_CAPACITY = SPLIT_TEXT_CAPACITY / 2 + 1 };

// The arguments of `line`, in one process-wide buffer that the next call
// reuses: the first is the program name, taken up to the next double quote
// when it starts with one, else up to the first blank or tab. A line longer
// than the system allows ends the process (limit stop).
wchar_t** split_command_line(const wchar_t* line, int* count);
