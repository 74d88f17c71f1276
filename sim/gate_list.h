// Sets of bus addresses written as on the command line: addresses and
// inclusive ranges separated by commas, such as "1-4,7,10-12". Address 0 is
// the Modbus broadcast, to which no gate answers (Modbus over Serial Line
// V1.02, 2.2), so addresses run from 1 to 255. Pure functions: any thread.
#pragma once

#include <bitset>
#include <optional>
#include <string>

namespace gatesim {

constexpr unsigned kLowestAddress = 1;
constexpr unsigned kHighestAddress = 255;

using GateSet = std::bitset<kHighestAddress + 1>;

// The set that `text` names. Fails (nullopt, with `error` saying why) on an
// empty text or item, a character other than digits, '-' and ',', an address
// outside 1 to 255, and a range whose end is below its start.
std::optional<GateSet> parse_gate_list(const std::string& text, std::string& error);

}  // namespace gatesim
