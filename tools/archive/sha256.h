// SHA-256 (FIPS 180-4), for the payload identity that a cached launcher
// directory's record must match.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A hash fed piece by piece, as the payload streams into the executable.
struct sha256_state {
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char pending[64] = {};
    size_t pending_size = 0;
    uint64_t length = 0;
};

void sha256_add(sha256_state& hash, const void* data, size_t size);
std::array<unsigned char, 32> sha256_finish(sha256_state& hash);

// The block function behind both, on `blocks` whole 64-byte blocks: the
// portable code, and the processor's SHA extensions, which give false (and
// leave the state alone) where the processor has none.
void sha256_blocks_portable(uint32_t state[8], const unsigned char* data, size_t blocks);
bool sha256_blocks_accelerated(uint32_t state[8], const unsigned char* data, size_t blocks);
