#include "paths/token_elevation.h"

#include "paths/native_security.h"

enum elevation_answer { ELEVATION_UNKNOWN, ELEVATION_YES, ELEVATION_NO };

static volatile elevation_answer elevation = ELEVATION_UNKNOWN;

// A token that cannot be read counts as elevated: the stricter checks apply.
static bool query_elevation() {
    TOKEN_ELEVATION answer = {};
    const NTSTATUS status = read_own_token(TokenElevation, &answer, sizeof answer);
    return !NT_SUCCESS(status) || answer.TokenIsElevated != 0;
}

bool token_is_elevated() {
    if (elevation == ELEVATION_UNKNOWN) elevation = query_elevation() ? ELEVATION_YES : ELEVATION_NO;
    return elevation == ELEVATION_YES;
}
