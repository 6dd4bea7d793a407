// The ways the launcher ends on a failure. None of them returns. In an
// executable built with --failure-dialog, a report whose standard error goes
// nowhere also shows its line in a message box before the process ends.
#pragma once

// One line on standard output, then exit status 2.
[[noreturn]] void fatal_error(const char* message);

// "<message> ([Error <code>] <system text>)" on standard error, then exit status 2.
// `code` is read with GetLastError right after the call that failed.
[[noreturn]] void fatal_system_error(const char* message, unsigned long code);

// "<before><path><after>" on standard error, then exit status 2.
[[noreturn]] void fatal_path_error(const char* before, const wchar_t* path, const char* after);

// "Error, couldn't runtime expand spec '<spec>'." on standard error, then abort.
[[noreturn]] void fatal_expand_error(const wchar_t* spec);

// "Error, attached data holds an unsafe file name '<name>'." on standard
// error, then exit status 2. Control characters in the name are shown as '?'
// so that the report stays one line.
[[noreturn]] void fatal_unsafe_entry_name(const wchar_t* name);

// The product text, or the executable's file name when that is empty: the
// title of the launcher's windows (the failure box, the progress window).
const wchar_t* product_title();

// A fixed-capacity buffer would overflow, or the system gave an unusable
// result: abort, writing nothing.
[[noreturn]] void limit_stop();
