// SHA-256 (FIPS 180-4): the digest by which the controller remembers the
// control requests it accepted, so that a request can be recognised again
// without keeping its bytes. Pure functions: any thread may call them.
#pragma once

#include <array>
#include <cstddef>

namespace tools {

using Sha256Digest = std::array<unsigned char, 32>;

// The SHA-256 digest of the `length` bytes at `data`.
Sha256Digest sha256(const unsigned char* data, std::size_t length);

}  // namespace tools
