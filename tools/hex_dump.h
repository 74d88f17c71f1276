// Hex dumps of bus frames for the service's log.
#pragma once

#include <string>
#include <vector>

// Each byte as "0x" and its lower-case hexadecimal value without leading
// zeros, each followed by a blank: 00 0A FF gives "0x0 0xa 0xff ".
std::string hex_text(const unsigned char* data, std::size_t len);

// Writes hex_text(data) and a newline on standard output as one LogLine;
// standard output's number base is neither used nor changed. Any thread may
// call it.
void printf_hex(const std::vector<unsigned char>& data);
