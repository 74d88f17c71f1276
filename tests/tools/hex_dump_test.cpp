/*
 * Captures the standard streams and compares their whole text: the hex dump of a byte list, and
 * the numbers in log lines before and after standard output is switched to hex.
 */
#include "tools/hex_dump.h"

#include <gtest/gtest.h>

#include "support/capture.h"
#include "tools/log_line.h"

namespace {

TEST(PrintfHex, WritesEachByteWithPrefixAndTrailingBlank) {
    const struct {
        std::vector<unsigned char> data;
        const char* line;
    } cases[] = {
        {{0x00, 0x0A, 0xFF}, "0x0 0xa 0xff \n"},
        {{}, "\n"},
        {{0x01, 0x06, 0x05, 0x05, 0x00, 0x01, 0x58, 0xC7}, "0x1 0x6 0x5 0x5 0x0 0x1 0x58 0xc7 \n"},
    };
    for (const auto& c : cases) {
        testsupport::StreamCapture out(std::cout);
        printf_hex(c.data);
        EXPECT_EQ(out.text(), c.line);
    }
}

TEST(PrintfHex, LeavesTheStreamNumberBaseAlone) {
    testsupport::StreamCapture out(std::cout);
    printf_hex({0x10});
    // If the dump left the stream in hex, this 10 would print as "a".
    std::cout << 10;
    EXPECT_EQ(out.text(), "0x10 \n10");
}

TEST(LogLine, WritesOneWholeLineAndHonoursTheHexModeOfStandardOutputOnly) {
    {
        testsupport::StreamCapture err(std::cerr);
        tools::LogLine(std::cerr) << "a " << 10;
        EXPECT_EQ(err.text(), "a 10\n");
    }
    // The first block has to run before this switch. After it 10 prints as "a" on standard output,
    // while 120 on standard error stays decimal and not 78.
    tools::set_stdout_hex();
    {
        testsupport::StreamCapture out(std::cout);
        testsupport::StreamCapture err(std::cerr);
        tools::LogLine(std::cout) << "gate code: " << 10;
        tools::LogLine(std::cerr) << "byte " << 120;
        EXPECT_EQ(out.text(), "gate code: a\n");
        EXPECT_EQ(err.text(), "byte 120\n");
    }
}

}  // namespace
