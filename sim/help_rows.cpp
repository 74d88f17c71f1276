/*
 * Lays out help text in two columns by padding each row's left part with spaces.
 */
#include "sim/help_rows.h"

#include <sstream>

namespace gatesim {

namespace {
constexpr std::size_t kHelpColumn = 24;
}

std::string help_rows(const std::string& head, const std::string& help) {
    std::ostringstream rows;
    std::istringstream lines(help);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        const std::string left = first ? head : "";
        // The 14 characters of "  --gates=LIST" get 10 spaces. The min keeps the unsigned
        // subtraction at 1 or more.
        rows << left << std::string(kHelpColumn - std::min(left.size(), kHelpColumn - 1), ' ')
             << line << '\n';
        first = false;
    }
    return rows.str();
}

}  // namespace gatesim
