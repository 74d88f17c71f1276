// gate::Colour: the traffic-light colour that the controller commands on every
// gate. A request's text is parsed into it once, at the edge; inside, the
// queue, the failsafe, the per-gate views and the requests carry it as this
// type. Its number is the command value sent to the gates. Pure: any thread.
#pragma once

#include <string>

namespace gate {

enum class Colour : int {
    kUnknown = 0,  // any other text: the command value 0
    kGreen = 1,
    kYellow = 2,
    kRed = 3,
};

// Folds ASCII letters to lower case, then "red", "green" and "yellow" match as
// a whole; every other text (blanks around a word included) is kUnknown.
Colour colour_from_text(const std::string& text);

// "green", "yellow", "red", "unknown".
std::string colour_text(Colour colour);

// The colour of a command value: 1 to 3 their colours, anything else kUnknown.
Colour colour_of_value(int value);

// The command value sent to the gates.
constexpr int command_value(Colour colour) {
    return static_cast<int>(colour);
}

}  // namespace gate
