#include "gate/reply_check.h"

#include <sstream>

#include "tools/crc16.h"
#include "tools/log_line.h"

namespace gate {

void dump_reply(const Bytes& reply) {
    std::ostringstream line;
    line << std::hex;
    for (unsigned char byte : reply) {
        line << static_cast<unsigned>(byte) << ' ';
    }
    tools::set_stdout_hex();
    tools::LogLine(std::cout) << line.str();
}

std::optional<ReplyFields> check_reply(const Bytes& reply, bool quiet) {
    const std::size_t n = reply.size();
    if (n < kShortestReply) {
        tools::LogLine(std::cerr) << "short reply dropped: " << n;
        return std::nullopt;
    }
    const auto crc = tools::crc16(reply.data(), n - 2);
    if (reply[n - 2] != crc[0] || reply[n - 1] != crc[1]) {
        tools::LogLine(std::cerr) << "check gate status failed, crc error: "
                                  << unsigned{reply[n - 2]} << ", " << unsigned{reply[n - 1]}
                                  << ", should be: " << unsigned{crc[0]} << ", "
                                  << unsigned{crc[1]};
        return std::nullopt;
    }
    if (!quiet) {
        tools::LogLine(std::cout) << "crc check ok!";
    }
    const auto status = static_cast<unsigned short>(reply[n - 4] << 8 | reply[n - 3]);
    return ReplyFields{reply[0], reply[1], status};
}

}  // namespace gate
