// The user's local application data folder ({CACHE_DIR}, where a packed
// program runs from by default) as the shell would give it, without
// loading the shell library: under Wine 8 that load costs about 40 ms of
// every start, more than the rest of a cached program's start.
#pragma once

#include <stddef.h>

// The folder the user's "Local AppData" shell folder names in the
// registry, its %USERPROFILE% the token's profile folder (never a variable
// of the process's environment, which a starter chooses). False, with the
// shell left to answer, for a value of another form: one that names other
// variables, is no full path, or does not fit `capacity`.
bool local_app_data_folder(wchar_t* path, size_t capacity);
