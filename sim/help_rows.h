// The two-column layout of --help: a head such as "  --gates=LIST" and its
// help beside it, one row per help line. Pure function: any thread.
#pragma once

#include <string>

namespace gatesim {

// `head` then the first line of `help` (lines separated by '\n') at a fixed
// column, or on the next row when the head reaches it; the other lines of
// `help` below, in the same column. Each row ends with '\n'.
std::string help_rows(const std::string& head, const std::string& help);

}  // namespace gatesim
