/*
 * Hashes a message fed in pieces of any size. sha256_add first tops up a part-filled 64-byte
 * block, then compresses whole blocks straight from the caller's data and keeps the remainder in
 * the state; sha256_finish pads that remainder into the last blocks and writes out the digest.
 * Both go through compress_blocks, which uses the processor's SHA instructions when they are
 * present and the portable rounds otherwise, so the two ways must give the same state words.
 * sha256_finish alters the state and does not reset it: a sha256_state serves for one message.
 */
#include "tools/archive/sha256.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// Both block functions read this table. The one with the SHA instructions loads four neighbouring
// entries from index 4 * group, so order and layout matter.
constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// N has to be from 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t rotate_right(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress_block(uint32_t state[8], const unsigned char block[64]) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++) {
        // Words are big-endian in the message: the bytes 61 62 63 80 become 0x61626380. Widening
        // each byte to uint32_t first keeps a high byte from being shifted into the sign of an
        // int.
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 |
               block[4 * i + 3];
    }
    // Each word needs those 2, 7, 15 and 16 places before it, so they can only be made in rising
    // order.
    for (int i = 16; i < 64; i++) {
        const uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
             h = state[7];
    for (int i = 0; i < 64; i++) {
        const uint32_t t1 = h + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) + ((e & f) ^ (~e & g)) +
                            round_constants[i] + w[i];
        const uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The variables move down one place, from h upwards, so that each is read before it is
        // overwritten; e takes the old d before d changes.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The rounds' result is added to the state from before the block, not put in its place.
    const uint32_t add[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; i++) state[i] += add[i];
}

}  // namespace

void sha256_blocks_portable(uint32_t state[8], const unsigned char* data, size_t blocks) {
    for (size_t i = 0; i < blocks; i++) compress_block(state, data + 64 * i);
}

#if defined(__x86_64__) || defined(__i386__)

// The processor's SHA extensions: 4 rounds per pair of instructions, about
// six times the portable code's speed (0.25 against 1.5 ms for the 300 KB
// of its own image that a launcher's start hashes before anything else).
static bool extensions_present() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3_and_sse41 = (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
    // Leaf 7 may be asked for only when the processor reports that it has it.
    if (!ssse3_and_sse41 || __get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_SHA) != 0;
}

// The state in the order the round instruction wants (ABEF and CDGH) for
// the blocks' time, each block's 16 words made into the 48 others four at a
// time as the rounds go.
__attribute__((target("sha,sse4.1,ssse3"))) static void blocks_with_extensions(uint32_t state[8], const unsigned char* data,
                                                                               size_t blocks) {
    // Reverses the bytes within each 32-bit lane, turning the message's big-endian words into the
    // processor's order.
    const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // From the lowest lane up, the shuffles give b a d c and h g f e. The shift and the blend
    // below join their halves into f e b a and h g d c, which read from the highest lane are ABEF
    // and CDGH.
    __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    for (size_t block = 0; block < blocks; block++, data += 64) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        // A ring of the last 16 schedule words, four to a vector; words[group % 4] holds words 4 *
        // group to 4 * group + 3 when its group comes up.
        __m128i words[4];
        for (int i = 0; i < 4; i++) {
            words[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_order);
        }
        for (int group = 0; group < 16; group++) {
            const __m128i current = words[group % 4];
            __m128i message =
                _mm_add_epi32(current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&round_constants[4 * group])));
            // Two rounds turn the old ABEF into the new CDGH, so only the new ABEF is computed,
            // into the variable no longer needed. The second call swaps the roles back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            // Groups 3 to 14 each finish the four words of the next group, 16 to 63 in all. At
            // group 3 the shift picks words 9 to 12, those 7 places before words 16 to 19.
            if (group >= 3 && group <= 14) {
                __m128i& next = words[(group + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(current, words[(group + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, current);
            }
            // The round instruction takes its two words from the low half, so the upper two are
            // moved down.
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
            // Begins the words needed two groups later by adding the part that depends on those 15
            // places back. It must follow the step above, which still reads these words unchanged.
            if (group >= 1 && group <= 12) {
                __m128i& previous = words[(group + 3) % 4];
                previous = _mm_sha256msg1_epu32(previous, current);
            }
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    // Undoes the reordering done before the loop, so that state[0] to state[7] again hold a to h.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

bool sha256_blocks_accelerated(uint32_t state[8], const unsigned char* data, size_t blocks) {
    // Asked of the processor once; the answer does not change.
    static const bool present = extensions_present();
    if (present) blocks_with_extensions(state, data, blocks);
    return present;
}

#else

bool sha256_blocks_accelerated(uint32_t*, const unsigned char*, size_t) { return false; }

#endif

namespace {

void compress_blocks(uint32_t state[8], const unsigned char* data, size_t blocks) {
    if (!sha256_blocks_accelerated(state, data, blocks)) sha256_blocks_portable(state, data, blocks);
}

}  // namespace

void sha256_add(sha256_state& hash, const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Counts the whole piece before SIZE is reduced below; the padding needs the message's full
    // length.
    hash.length += size;
    // With 60 bytes pending and 100 new ones, 4 complete the block, one more block is compressed
    // in place and 32 bytes stay pending.
    if (hash.pending_size != 0) {
        const size_t take = std::min(size, size_t{64} - hash.pending_size);
        std::memcpy(hash.pending + hash.pending_size, bytes, take);
        hash.pending_size += take;
        bytes += take;
        size -= take;
        if (hash.pending_size < 64) return;
        compress_blocks(hash.state, hash.pending, 1);
        hash.pending_size = 0;
    }
    const size_t blocks = size / 64;
    compress_blocks(hash.state, bytes, blocks);
    std::memcpy(hash.pending, bytes + 64 * blocks, size - 64 * blocks);
    // Fewer than 64 bytes are left pending after each call, which sha256_finish relies on for its
    // tail.
    hash.pending_size = size - 64 * blocks;
}

std::array<unsigned char, 32> sha256_finish(sha256_state& hash) {
    // The tail, a 1 bit, zeros, and the length in bits: one or two blocks.
    unsigned char tail[128] = {};
    const size_t rest = hash.pending_size;
    std::memcpy(tail, hash.pending, rest);
    tail[rest] = 0x80;
    // The 9 bytes are the 0x80 and the 8 of the length: a rest of 55 still fits one block, 56
    // needs two.
    const size_t tail_size = rest + 9 <= 64 ? 64 : 128;
    const uint64_t bits = hash.length * 8;
    for (int i = 0; i < 8; i++) tail[tail_size - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compress_blocks(hash.state, tail, tail_size / 64);
    std::array<unsigned char, 32> digest;
    // Each state word goes out highest byte first: digest[5] is state[1] shifted right by 16.
    for (int i = 0; i < 32; i++) digest[i] = static_cast<unsigned char>(hash.state[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}
