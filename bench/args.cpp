/*
 * Finds one --NAME=N option in a list of arguments and reads its number strictly.
 */
#include "bench/args.h"

#include <stdexcept>

namespace bench {

int positive_option(const std::vector<std::string>& args, const std::string& name, int fallback) {
    const std::string prefix = "--" + name + "=";
    int value = fallback;
    // A later occurrence of the option replaces an earlier one.
    for (const std::string& arg : args) {
        if (arg.rfind(prefix, 0) != 0) {
            continue;
        }
        std::size_t used = 0;
        const std::string text = arg.substr(prefix.size());
        value = std::stoi(text, &used);
        // Trailing text is refused: in 7x the number ends after 1 of 2 characters.
        if (used != text.size() || value < 1) {
            throw std::invalid_argument("not a positive integer: " + arg);
        }
    }
    return value;
}

}  // namespace bench
