// Whether this process runs elevated: the one question that decides who,
// besides SYSTEM and Administrators, may hold rights over what it makes.
#pragma once

// True when the process token is elevated (TokenElevation). An elevated
// process must trust nothing that the same user's unelevated processes can
// write: its directories grant the user nothing, and it accepts no
// directory or lock that they could have made. Asked once, then cached; a
// token that cannot be read counts as elevated, the stricter answer.
bool token_is_elevated();
