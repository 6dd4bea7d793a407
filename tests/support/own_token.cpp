/*
 * Reads one class of the process token by asking twice: first for its size, then for the data into
 * a buffer that large.
 */
#include "tests/support/own_token.h"

std::vector<unsigned char> own_token_information(TOKEN_INFORMATION_CLASS information) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, information, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, information, buffer.data(), size, &size)) buffer.clear();
    CloseHandle(token);
    return buffer;
}
