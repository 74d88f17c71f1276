/*
 * Parses a gate list item by item into one set, so overlapping ranges and repeated addresses
 * simply merge. The first bad item ends the parse and is quoted in the error.
 */
#include "sim/gate_list.h"

#include <sstream>

namespace gatesim {

namespace {

std::optional<unsigned> parse_address(const std::string& text) {
    // At most three digits, so stoul cannot throw; "007" is read as 7.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    const unsigned address = static_cast<unsigned>(std::stoul(text));
    if (address < kLowestAddress || address > kHighestAddress) {
        return std::nullopt;
    }
    return address;
}

// One item: an address, or two joined by '-'.
bool add_item(const std::string& item, GateSet& gates) {
    const auto dash = item.find('-');
    // Without a dash, substr takes the whole item. "-5" and "1-" leave one side empty, and that
    // fails.
    const auto first = parse_address(item.substr(0, dash));
    const auto last = dash == item.npos ? first : parse_address(item.substr(dash + 1));
    if (!first || !last || *last < *first) {
        return false;
    }
    for (unsigned address = *first; address <= *last; ++address) {
        gates.set(address);
    }
    return true;
}

}  // namespace

std::optional<GateSet> parse_gate_list(const std::string& text, std::string& error) {
    GateSet gates;
    // getline drops an empty last item, so the added comma makes "1," and an empty text fail as
    // they should.
    std::istringstream items(text + ",");
    std::string item;
    while (std::getline(items, item, ',')) {
        if (!add_item(item, gates)) {
            error = "bad gate list \"" + text + "\": \"" + item +
                    "\" is not an address from 1 to 255 or a range of them such as 1-32";
            return std::nullopt;
        }
    }
    return gates;
}

}  // namespace gatesim
