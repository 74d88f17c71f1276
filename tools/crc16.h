// CRC16/MODBUS, the checksum that every frame on the gate bus carries.
//
// The Modbus over Serial Line specification (V1.02, section 6.2.2) computes it
// with two 256-byte tables of high and low checksum bytes. Here they are derived
// at compile time from the reflected polynomial 0xA001, so no hand-typed table
// can hold a wrong entry. Pure functions: any thread may call them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tools {

namespace detail {

constexpr std::uint16_t kReflectedPolynomial = 0xA001;

// Eight reflected steps over the index: shift right, and where a 1 was
// shifted out, exclusive-or with the polynomial.
constexpr std::uint16_t reflected_crc_of_index(unsigned index) {
    std::uint16_t crc = static_cast<std::uint16_t>(index);
    for (int bit = 0; bit < 8; ++bit) {
        const bool carry = (crc & 1U) != 0;
        crc = static_cast<std::uint16_t>(crc >> 1);
        if (carry) {
            crc = static_cast<std::uint16_t>(crc ^ kReflectedPolynomial);
        }
    }
    return crc;
}

constexpr std::array<unsigned char, 256> make_table(bool high_order_byte) {
    std::array<unsigned char, 256> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        const std::uint16_t crc = reflected_crc_of_index(i);
        table[i] = static_cast<unsigned char>(high_order_byte ? crc >> 8 : crc & 0xFFU);
    }
    return table;
}

}  // namespace detail

// The Modbus table of high checksum bytes: entry i is the low-order
// byte of the reflected CRC of i. Namespace-scope constexpr: internal linkage.
constexpr std::array<unsigned char, 256> crcHi = detail::make_table(false);

// The table of low checksum bytes: entry i is the high-order byte of the
// reflected CRC of i.
constexpr std::array<unsigned char, 256> crcLo = detail::make_table(true);

// The two checksum bytes of `data` in wire order: the CRC's low-order byte
// first, as Modbus RTU sends it. The empty sequence gives FF FF.
std::array<unsigned char, 2> crc16(const unsigned char* data, std::size_t len);
std::array<unsigned char, 2> crc16(const std::vector<unsigned char>& data);

}  // namespace tools
