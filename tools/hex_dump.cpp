#include "tools/hex_dump.h"

#include <iostream>
#include <sstream>

std::string hex_text(const unsigned char* data, std::size_t len) {
    std::ostringstream text;
    text << std::hex;
    for (std::size_t i = 0; i < len; ++i) {
        text << "0x" << static_cast<unsigned>(data[i]) << ' ';
    }
    return text.str();
}

void printf_hex(const std::vector<unsigned char>& data) {
    std::cout << hex_text(data.data(), data.size()) + '\n' << std::flush;
}
