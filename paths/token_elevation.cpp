#include "paths/token_elevation.h"

#include <windows.h>

enum elevation_answer { ELEVATION_UNKNOWN, ELEVATION_YES, ELEVATION_NO };

static volatile elevation_answer elevation = ELEVATION_UNKNOWN;

static bool query_elevation() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
    TOKEN_ELEVATION answer = {};
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenElevation, &answer, sizeof answer, &size);
    CloseHandle(token);
    return !read || answer.TokenIsElevated != 0;
}

bool token_is_elevated() {
    if (elevation == ELEVATION_UNKNOWN) elevation = query_elevation() ? ELEVATION_YES : ELEVATION_NO;
    return elevation == ELEVATION_YES;
}
