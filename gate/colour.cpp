/*
 * Converts a colour between request text, enum and command number. No conversion fails: input that
 * matches no colour becomes kUnknown, or "unknown" as text.
 */
#include "gate/colour.h"

#include <algorithm>
#include <cctype>

namespace gate {

Colour colour_from_text(const std::string& text) {
    std::string folded = text;
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 are where char is signed.
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (folded == "red") {
        return Colour::kRed;
    }
    if (folded == "green") {
        return Colour::kGreen;
    }
    if (folded == "yellow") {
        return Colour::kYellow;
    }
    return Colour::kUnknown;
}

std::string colour_text(Colour colour) {
    switch (colour) {
        case Colour::kGreen:
            return "green";
        case Colour::kYellow:
            return "yellow";
        case Colour::kRed:
            return "red";
        case Colour::kUnknown:
            break;
    }
    return "unknown";
}

Colour colour_of_value(int value) {
    switch (value) {
        case 1:
            return Colour::kGreen;
        case 2:
            return Colour::kYellow;
        case 3:
            return Colour::kRed;
        // Covers 0 as well as numbers outside the enum, such as 4 or -1.
        default:
            return Colour::kUnknown;
    }
}

}  // namespace gate
