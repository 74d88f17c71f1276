/*
 * Logs a gathered reply and turns it into fields, testing length before checksum because both the
 * checksum and the status word are read back from the end.
 */
#include "gate/reply_check.h"

#include <sstream>

#include "tools/log_line.h"

namespace gate {

void dump_reply(const Bytes& reply) {
    std::ostringstream line;
    line << std::hex;
    for (unsigned char byte : reply) {
        // The cast makes the stream print a number; an unsigned char would come out as a
        // character.
        line << static_cast<unsigned>(byte) << ' ';
    }
    tools::set_stdout_hex();
    tools::LogLine(std::cout) << line.str();
}

std::optional<ReplyFields> check_reply(const Bytes& reply, bool quiet) {
    const std::size_t n = reply.size();
    if (n < kShortestReply) {
        tools::LogLine(std::cerr, tools::Priority::kWarning) << "short reply dropped: " << n;
        return std::nullopt;
    }
    const ReplyChecksum sum = reply_checksum(reply.data(), n);
    if (!sum.passes()) {
        tools::LogLine(std::cerr, tools::Priority::kWarning)
            << "check gate status failed, crc error: " << unsigned{sum.received[0]} << ", "
            << unsigned{sum.received[1]} << ", should be: " << unsigned{sum.expected[0]} << ", "
            << unsigned{sum.expected[1]};
        return std::nullopt;
    }
    if (!quiet) {
        tools::LogLine(std::cout) << "crc check ok!";
    }
    // For 1 3 2 0 5 78 47, n is 7, so bytes 3 and 4 give status 5.
    const auto status = static_cast<unsigned short>(reply[n - 4] << 8 | reply[n - 3]);
    return ReplyFields{reply[0], reply[1], status};
}

}  // namespace gate
