// The texts of the 16-bit gate status code. Pure; any thread.
#pragma once

#include <string>

namespace gate {

// Codes 1 to 12 have fixed texts; 0 and codes above 12 are "unknown".
std::string status_code_text(unsigned short code);

}  // namespace gate
