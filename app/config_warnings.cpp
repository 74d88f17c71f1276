#include "app/config_warnings.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include <nlohmann/json.hpp>

#include "app/known_keys.h"
#include "tools/printable.h"

namespace app {

namespace {

// UTF-8's byte order mark, which some editors write at the start of a file.
const char kByteOrderMark[] = "\xef\xbb\xbf";

std::string lower_case(std::string text) {
    for (char& c : text) {
        // tolower is undefined for most negative values, and a plain char holding a byte of UTF-8
        // may be negative.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Edits from `a` to `b`: insertions, removals, replacements and swaps of
// two neighbouring characters (optimal string alignment).
std::size_t edit_distance(const std::string& a, const std::string& b) {
    const std::size_t columns = b.size() + 1;
    // Row i, column j holds the edits from the first i characters of `a` to the first j of `b`;
    // each cell is worked out from cells filled before it.
    std::vector<std::size_t> d((a.size() + 1) * columns);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return d[i * columns + j];
    };
    for (std::size_t i = 0; i <= a.size(); ++i) {
        at(i, 0) = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        at(0, j) = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + replace});
            // A swap costs one edit instead of two replacements: uatr is 1 away from uart, not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(a.size(), b.size());
}

}  // namespace

const char* closest_known_key(const std::string& name) {
    // Only `name` is lowered, as the table's names are in lower case already. UART is unknown to
    // find_known_key, yet 0 edits from uart.
    const std::string lowered = lower_case(name);
    const char* closest = nullptr;
    std::size_t closest_distance = 0;
    for (const KnownKey& key : known_keys()) {
        const std::string known = key.name;
        // The limit is 2 for uart (4 / 3 gives 1) and 6 for mqtt_server_pwd_file (20 / 3).
        const std::size_t near = std::max<std::size_t>(2, known.size() / 3);
        const std::size_t length_gap = lowered.size() > known.size()
                                           ? lowered.size() - known.size()
                                           : known.size() - lowered.size();
        if (length_gap > near) {  // at least that many edits: not near
            continue;
        }
        const std::size_t distance = edit_distance(lowered, known);
        if (distance <= near && (closest == nullptr || distance < closest_distance)) {
            closest = key.name;
            closest_distance = distance;
        }
    }
    return closest;
}

std::vector<std::string> unknown_key_warnings(const nlohmann::json& config) {
    std::vector<std::string> warnings;
    if (!config.is_object()) {
        return warnings;
    }
    for (const auto& member : config.items()) {
        if (find_known_key(member.key()) != nullptr) {
            continue;
        }
        std::string warning = "unknown key " + tools::printable(member.key()) + " ignored";
        if (const char* closest = closest_known_key(member.key())) {
            warning += std::string(" (did you mean ") + closest + "?)";
        }
        warnings.push_back(warning);
    }
    return warnings;
}

std::vector<std::string> repeated_member_warnings(const std::vector<std::string>& names) {
    std::vector<std::string> warnings;
    for (const std::string& name : names) {
        warnings.push_back("key " + tools::printable(name) + " is given twice; the last counts");
    }
    return warnings;
}

std::vector<std::string> password_file_warnings(const std::string& path,
                                                const std::string& password) {
    std::vector<std::string> warnings;
    if (path.empty()) {
        return warnings;
    }
    const std::string file = "mqtt_server_pwd_file " + tools::printable(path);
    if (password.rfind(kByteOrderMark, 0) == 0) {
        warnings.push_back(file + " starts with a byte order mark");
    }
    if (password.find('\r') != std::string::npos) {
        warnings.push_back(file + " holds a carriage return");
    }
    return warnings;
}

std::vector<std::string> repeated_gate_warnings(const std::vector<int>& ids) {
    std::vector<std::string> warnings;
    for (const int id : ids) {
        warnings.push_back("gate id " + std::to_string(id) + " is listed twice");
    }
    return warnings;
}

}  // namespace app
