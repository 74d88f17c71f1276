/*
 * Formats bytes as hexadecimal text and logs them as one line.
 */
#include "tools/hex_dump.h"

#include <sstream>

#include "tools/log_line.h"

std::string hex_text(const unsigned char* data, std::size_t len) {
    std::ostringstream text;
    text << std::hex;
    for (std::size_t i = 0; i < len; ++i) {
        // Without the cast the stream would print the byte as a character.
        text << "0x" << static_cast<unsigned>(data[i]) << ' ';
    }
    return text.str();
}

void printf_hex(const std::vector<unsigned char>& data) {
    tools::LogLine(std::cout) << hex_text(data.data(), data.size());
}
