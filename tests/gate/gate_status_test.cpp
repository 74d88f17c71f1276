/*
 * Checks the conversions between colours, numbers and text with tables of inputs and expected
 * results. Text becomes a Colour and a command value becomes a Colour, and either can then be
 * turned into a lower-case name; status codes go straight to their text. Input that matches
 * nothing gives the unknown colour or the text "unknown" rather than an error.
 */
#include "gate/gate_status.h"
#include "gate/colour.h"

#include <gtest/gtest.h>

namespace {

using gate::Colour;

// Surrounding spaces and a line break are not trimmed, and bytes outside ASCII match no letter.
// The literal holding such bytes is split in two because a hex escape takes in every hex digit
// that follows, and D is one.
TEST(ColourFromText, FoldsCaseAndMatchesWholeWordsOnly) {
    const struct {
        const char* text;
        Colour colour;
    } cases[] = {
        {"red", Colour::kRed},
        {"RED", Colour::kRed},
        {"Red", Colour::kRed},
        {"rEd", Colour::kRed},
        {"GREEN", Colour::kGreen},
        {"green", Colour::kGreen},
        {"Yellow", Colour::kYellow},
        {" red", Colour::kUnknown},
        {"red ", Colour::kUnknown},
        {"red\n", Colour::kUnknown},
        {"", Colour::kUnknown},
        {"off", Colour::kUnknown},
        {"blue", Colour::kUnknown},
        {"3", Colour::kUnknown},
        {"+red", Colour::kUnknown},
        {"R\xC3\x89"
         "D",
         Colour::kUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gate::colour_from_text(c.text), c.colour) << '"' << c.text << '"';
    }
}

TEST(ColourText, NamesTheThreeColoursAndEveryOtherCommandValueUnknown) {
    const struct {
        // Signed and wider than the valid range, so that -1 and 65535 can be tried as well as 1 to
        // 3.
        int state;
        const char* text;
    } cases[] = {
        {1, "green"},   {2, "yellow"},  {3, "red"},      {0, "unknown"},
        {4, "unknown"}, {5, "unknown"}, {-1, "unknown"}, {65535, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gate::colour_text(gate::colour_of_value(c.state)), c.text) << c.state;
    }
}

TEST(ColourText, RoundTripOfAnyTextGivesALowerCaseName) {
    for (const char* text : {"RED", "Green", "yellow", "purple", ""}) {
        // Text that names no colour is not echoed: "purple" and the empty text both come back as
        // "unknown".
        const std::string name = gate::colour_text(gate::colour_from_text(text));
        EXPECT_TRUE(name == "red" || name == "green" || name == "yellow" || name == "unknown")
            << name;
    }
}

TEST(StatusCodeText, GivesTheGatesOwnTexts) {
    const struct {
        // 65535 is the largest code a 16-bit value can hold; like 0 and 13, just outside the named
        // range of 1 to 12, it must give "unknown".
        unsigned short code;
        const char* text;
    } cases[] = {
        {0, "unknown"},           {1, "initilized"}, {2, "opening"},       {3, "opened"},
        {4, "closing"},           {5, "closed"},     {6, "close_blocked"}, {7, "open_blocked"},
        {8, "stopping"},          {9, "studdy"},     {10, "system_reset"}, {11, "reset_needed"},
        {12, "remote_always_on"}, {13, "unknown"},   {65535, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gate::status_code_text(c.code), c.text) << c.code;
    }
}

}  // namespace
