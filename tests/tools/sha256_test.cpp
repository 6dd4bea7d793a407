// The payload identity's and the image digest's hash: against the system's
// sha256sum, fed whole and in uneven pieces, and the processor's SHA
// extensions against the portable code.
#include "tests/tools/onefile_harness.h"
#include "tools/archive/sha256.h"

#include <random>

namespace {

class Sha256 : public ScratchTest {};

std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

std::string hash_in_pieces(const std::string& bytes, size_t piece) {
    sha256_state hash;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        sha256_add(hash, bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    const std::array<unsigned char, 32> digest = sha256_finish(hash);
    return hex_of(std::string(digest.begin(), digest.end()));
}

// Sizes about the block (64) and the padding's edge (55, 56), and pieces
// that leave part of a block pending between calls.
TEST_F(Sha256, AgreesWithTheSystemsSha256sum) {
    for (size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 65537, 300001}) {
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        const std::string expected = sha256sum_of(bytes, at("bytes.bin"));
        for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{4099}, size + 1}) {
            if (piece == 1 && size > 1000) continue;  // a byte at a time is slow and proves nothing more
            EXPECT_EQ(hash_in_pieces(bytes, piece), expected) << size << " bytes in pieces of " << piece;
        }
    }
}

TEST_F(Sha256, ExtensionsGiveThePortableCodesState) {
    uint32_t probe[8] = {};
    if (!sha256_blocks_accelerated(probe, nullptr, 0)) GTEST_SKIP() << "this processor has no SHA extensions";
    for (size_t blocks : {1, 2, 17}) {
        const std::string bytes = random_bytes(64 * blocks, static_cast<unsigned>(blocks) + 100);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
        // Not the initial state: every word of it must travel through both.
        uint32_t portable[8], accelerated[8];
        for (int i = 0; i < 8; i++) portable[i] = accelerated[i] = 0x01234567u * (i + 1) + static_cast<uint32_t>(blocks);
        sha256_blocks_portable(portable, data, blocks);
        ASSERT_TRUE(sha256_blocks_accelerated(accelerated, data, blocks));
        EXPECT_EQ(std::vector<uint32_t>(accelerated, accelerated + 8), std::vector<uint32_t>(portable, portable + 8))
            << blocks << " blocks";
    }
}

}  // namespace
