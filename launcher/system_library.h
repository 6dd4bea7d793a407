// Functions of system libraries that the launcher needs only on some paths:
// loaded when first asked for rather than imported, because the shell and
// window libraries bring a dozen more with them into every start.
#pragma once

#include <windows.h>

// The function `name` of the system library `library`, loaded from the
// system folder only; null when either cannot be found.
FARPROC system_library_function(const wchar_t* library, const char* name);
