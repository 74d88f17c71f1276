/*
 * Checks the table-driven CRC-16/MODBUS in three ways: a few table entries and known answers, a
 * bitwise computation over growing messages, and the zero residue of a frame that carries its own
 * checksum. The result is compared as two bytes, low byte first, which is the order on the wire.
 */
#include "tools/crc16.h"

#include <gtest/gtest.h>

#include <vector>
#include "tools/bytes.h"

namespace {

using tools::Bytes;

TEST(Crc16Tables, BeginAsTheModbusSerialLineTables) {
    EXPECT_EQ((Bytes{tools::crcHi[0], tools::crcHi[1], tools::crcHi[2], tools::crcHi[3]}),
              (Bytes{0x00, 0xC1, 0x81, 0x40}));
    EXPECT_EQ((Bytes{tools::crcLo[0], tools::crcLo[1], tools::crcLo[2], tools::crcLo[3]}),
              (Bytes{0x00, 0xC0, 0xC1, 0x01}));
    // Last entries of the published tables.
    EXPECT_EQ(tools::crcHi[255], 0x40);
    EXPECT_EQ(tools::crcLo[255], 0x40);
}

// Bitwise CRC16/MODBUS, independent of the tables, as a second opinion.
unsigned bitwise_crc(const Bytes& data) {
    // The bytes go in lowest bit first, so the register shifts right and 0xA001 is the polynomial
    // 0x8005 with its bits reversed. Empty data leaves the start value 0xFFFF.
    unsigned crc = 0xFFFF;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) ? (crc >> 1) ^ 0xA001U : crc >> 1;
        }
    }
    return crc;
}

struct KnownAnswer {
    Bytes data;
    unsigned char first;
    unsigned char second;
};

TEST(Crc16, KnownAnswers) {
    const KnownAnswer cases[] = {
        {{}, 0xFF, 0xFF},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x84, 0x0A},
        // The published check value of CRC-16/MODBUS over "123456789" is 0x4B37.
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x37, 0x4B},
        {{0x01, 0x06, 0x05, 0x05, 0x00, 0x01}, 0x58, 0xC7},
        {{0x01, 0x03, 0x02, 0x00, 0x05}, 0x78, 0x47},
    };
    for (const auto& c : cases) {
        const auto crc = tools::crc16(c.data);
        EXPECT_EQ(crc[0], c.first) << testing::PrintToString(c.data);
        EXPECT_EQ(crc[1], c.second) << testing::PrintToString(c.data);
    }
}

TEST(Crc16, AgreesWithTheBitwiseAlgorithmOnEveryByteValue) {
    Bytes data;
    // The message grows by one byte each round, so lengths 1 to 256 are compared as well as the
    // byte values.
    for (unsigned v = 0; v < 256; ++v) {
        data.push_back(static_cast<unsigned char>(v));
        const auto crc = tools::crc16(data);
        const unsigned expected = bitwise_crc(data);
        ASSERT_EQ(crc[0], expected & 0xFF) << v;
        ASSERT_EQ(crc[1], expected >> 8) << v;
    }
}

TEST(Crc16, AFrameFollowedByItsChecksumChecksToZero) {
    Bytes frame = {0x0A, 0x06, 0x05, 0x05, 0x00, 0x02};
    const auto crc = tools::crc16(frame);
    // Low byte first: each checksum byte then cancels the low half of the register, which ends at
    // zero.
    frame.push_back(crc[0]);
    frame.push_back(crc[1]);
    const auto residue = tools::crc16(frame);
    EXPECT_EQ(residue[0], 0x00);
    EXPECT_EQ(residue[1], 0x00);
}

}  // namespace
