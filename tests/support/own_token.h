// What the tests read of their own process's token.
#pragma once

#include <windows.h>

#include <vector>

// This process's token information of the given class (TokenUser,
// TokenOwner, ...), whole; empty when it cannot be read.
std::vector<unsigned char> own_token_information(TOKEN_INFORMATION_CLASS information);
