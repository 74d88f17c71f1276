/*
 * Pins down what happens to one reply as raw bytes, and the status report sent on. A reply is
 * dumped in hex, then checked for length and checksum and split into function and status, with the
 * outcome written to standard output or standard error. The report tests cover the exact JSON text
 * and the moment the next report falls due.
 */
#include "gate/reply_check.h"

#include <gtest/gtest.h>

#include "gate/status_report.h"
#include "support/capture.h"
#include "tools/log_line.h"

namespace {

using gate::Bytes;

TEST(DumpReply, WritesBareHexBytesAndSwitchesStandardOutputToHex) {
    testsupport::StreamCapture out(std::cout);
    gate::dump_reply({0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47});
    // No byte is padded to two digits, and a blank follows the last one too.
    EXPECT_EQ(out.text(), "1 3 2 0 5 78 47 \n");
    EXPECT_TRUE(tools::stdout_is_hex());
}

// The status word is read high byte first, from bytes 3 and 4 of a function 3 reply: 00 05 gives
// 5. FF FF is refused for its length. In the checksum error the bytes are decimal: 120, 71 is 78
// 47.
TEST(CheckReply, TakesApartGoodRepliesAndReportsTheRest) {
    const struct {
        Bytes reply;
        bool good;
        unsigned char function;
        unsigned short status;
        const char* out;
        const char* err;
    } cases[] = {
        {{0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}, true, 3, 5, "crc check ok!\n", ""},
        {{0x01, 0x03, 0x02, 0x00, 0x05, 0x00, 0x00},
         false,
         0,
         0,
         "",
         "check gate status failed, crc error: 0, 0, should be: 120, 71\n"},
        // The echo of a command: function 6, status word from bytes 4 and 5.
        {{0x01, 0x06, 0x05, 0x05, 0x00, 0x01, 0x58, 0xC7}, true, 6, 1, "crc check ok!\n", ""},
        {{0xFF, 0xFF}, false, 0, 0, "", "short reply dropped: 2\n"},
        {{0x01}, false, 0, 0, "", "short reply dropped: 1\n"},
        {{0x01, 0x03, 0xFF}, false, 0, 0, "", "short reply dropped: 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        // Captured anew for each case, so one case's output cannot leak into the next.
        testsupport::StreamCapture out(std::cout);
        testsupport::StreamCapture err(std::cerr);
        const auto fields = gate::check_reply(c.reply);
        // ASSERT, because the fields are dereferenced below.
        ASSERT_EQ(fields.has_value(), c.good);
        if (c.good) {
            EXPECT_EQ(fields->function, c.function);
            EXPECT_EQ(fields->status, c.status);
        }
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(err.text(), c.err);
    }
}

TEST(StatusReport, IsCompactJsonInKeyOrder) {
    // lightsource is 2 in both reports, though no argument supplies it. Non-ASCII bytes pass
    // through as they are, while quotes are escaped.
    EXPECT_EQ(gate::status_report_json("gate-ctl-1", 5, "red"),
              R"({"lightsource":2,"relay_code":5,"self_id":"gate-ctl-1","status":"red"})");
    EXPECT_EQ(gate::status_report_json("K\xC3\xB6ln \"A\"", 65535, "unknown"),
              "{\"lightsource\":2,\"relay_code\":65535,\"self_id\":\"K\xC3\xB6ln \\\"A\\\"\","
              "\"status\":\"unknown\"}");
}

TEST(StatusReport, IsDueAfterMoreThanOneThousandWholeMilliseconds) {
    const auto last = std::chrono::steady_clock::now();
    using std::chrono::nanoseconds;
    EXPECT_FALSE(gate::report_due(last, last + nanoseconds(999999999)));
    // 1000.999999 ms is cut to 1000 whole milliseconds, which is not more than 1000; 1001 ms is
    // the first that counts.
    EXPECT_FALSE(gate::report_due(last, last + nanoseconds(1000999999)));
    EXPECT_TRUE(gate::report_due(last, last + nanoseconds(1001000000)));
    EXPECT_TRUE(gate::report_due(last, last + std::chrono::seconds(60)));
}

}  // namespace
