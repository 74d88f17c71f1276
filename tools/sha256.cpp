/*
 * Hashes a byte range held in memory in one call. sha256() feeds the whole 64-byte blocks to
 * compress() straight from the input, then pads the remainder in a local buffer and compresses one
 * or two more blocks. The eight hash words carry the state from block to block, so blocks must go
 * in message order.
 */
#include "tools/sha256.h"

#include <cstdint>
#include <cstring>

namespace tools {

namespace {

// FIPS 180-4, 4.2.2: the first 32 bits of the fractional parts of the cube
// roots of the first 64 primes.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// FIPS 180-4, 5.3.3: the initial hash value.
constexpr std::uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::size_t kBlockBytes = 64;
constexpr std::size_t kLengthBytes = 8;  // the message length in bits, big-endian

std::uint32_t rotate_right(std::uint32_t x, unsigned n) {
    // n must be 1 to 31, since a shift by 32 is undefined; the calls here pass 2 to 25.
    return (x >> n) | (x << (32U - n));
}

std::uint32_t big_endian_word(const unsigned char* p) {
    // Each byte is widened before its shift: as a promoted int, 0x80 << 24 would not fit.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

// FIPS 180-4, 6.2.2: one 512-bit block into the hash value.
void compress(std::uint32_t (&hash)[8], const unsigned char* block) {
    std::uint32_t w[64];
    for (unsigned t = 0; t < 16; ++t) {
        w[t] = big_endian_word(block + std::size_t{4} * t);
    }
    // Each later word depends on four earlier ones, so the order is fixed: w[16] uses w[0], w[1],
    // w[9] and w[14]. Sums wrap modulo 2^32, as the algorithm requires.
    for (unsigned t = 16; t < 64; ++t) {
        const std::uint32_t s0 =
            rotate_right(w[t - 15], 7) ^ rotate_right(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 =
            rotate_right(w[t - 2], 17) ^ rotate_right(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
    std::uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
    for (unsigned t = 0; t < 64; ++t) {
        const std::uint32_t sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + sum1 + choice + kRoundConstants[t] + w[t];
        const std::uint32_t sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = sum0 + majority;
        // Moved from h down to a, so that each variable takes its neighbour's old value; t1 and t2
        // already hold what is needed of the old ones.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    hash[5] += f;
    hash[6] += g;
    hash[7] += h;
}

}  // namespace

Sha256Digest sha256(const unsigned char* data, std::size_t length) {
    std::uint32_t hash[8];
    std::memcpy(hash, kInitialHash, sizeof hash);
    // For 150 bytes this is 128, leaving 22 for the tail; below 64 bytes it is 0 and the loop does
    // not run.
    std::size_t whole = length - length % kBlockBytes;
    for (std::size_t at = 0; at < whole; at += kBlockBytes) {
        compress(hash, data + at);
    }
    // FIPS 180-4, 5.1.1: the rest, a 1 bit, zeros, and the length in bits.
    unsigned char tail[2 * kBlockBytes] = {};
    const std::size_t rest = length - whole;
    // An empty input may come with a null pointer, which memcpy must not get even for zero bytes.
    if (rest != 0) {
        std::memcpy(tail, data + whole, rest);
    }
    tail[rest] = 0x80;
    // The 0x80 byte and the length take 9 bytes: a rest of 55 still fits one block, 56 needs two.
    const std::size_t tail_length =
        rest + 1 + kLengthBytes <= kBlockBytes ? kBlockBytes : 2 * kBlockBytes;
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8U;
    for (std::size_t i = 0; i < kLengthBytes; ++i) {
        // Fills from the last byte backwards: a 3-byte message has 24 bits, so the block ends in
        // 0x18 after seven zero bytes.
        tail[tail_length - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    for (std::size_t at = 0; at < tail_length; at += kBlockBytes) {
        compress(hash, tail + at);
    }
    Sha256Digest digest;
    for (std::size_t i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<unsigned char>(hash[i] >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(hash[i] >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(hash[i] >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(hash[i]);
    }
    return digest;
}

}  // namespace tools
