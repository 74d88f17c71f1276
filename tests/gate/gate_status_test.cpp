#include "gate/gate_status.h"

#include <gtest/gtest.h>

namespace {

using G = BarrierGateControl;

TEST(GateStateFromText, FoldsCaseAndMatchesWholeWordsOnly) {
    const struct {
        const char* text;
        G::GateState state;
    } cases[] = {
        {"red", G::GATE_RED},
        {"RED", G::GATE_RED},
        {"Red", G::GATE_RED},
        {"rEd", G::GATE_RED},
        {"GREEN", G::GATE_GREEN},
        {"green", G::GATE_GREEN},
        {"Yellow", G::GATE_YELLOW},
        {" red", G::GATE_UNKNOWN},
        {"red ", G::GATE_UNKNOWN},
        {"red\n", G::GATE_UNKNOWN},
        {"", G::GATE_UNKNOWN},
        {"off", G::GATE_UNKNOWN},
        {"blue", G::GATE_UNKNOWN},
        {"3", G::GATE_UNKNOWN},
        {"+red", G::GATE_UNKNOWN},
        {"R\xC3\x89"
         "D",
         G::GATE_UNKNOWN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gate::state_from_text(c.text), c.state) << '"' << c.text << '"';
    }
}

TEST(GateStateText, NamesTheThreeColoursAndEverythingElseUnknown) {
    const struct {
        int state;
        const char* text;
    } cases[] = {
        {1, "green"},   {2, "yellow"},  {3, "red"},      {0, "unknown"},
        {4, "unknown"}, {5, "unknown"}, {-1, "unknown"}, {65535, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gate::state_text(c.state), c.text) << c.state;
    }
}

TEST(GateStateText, RoundTripOfAnyTextGivesALowerCaseName) {
    for (const char* text : {"RED", "Green", "yellow", "purple", ""}) {
        const std::string name = gate::state_text(gate::state_from_text(text));
        EXPECT_TRUE(name == "red" || name == "green" || name == "yellow" || name == "unknown")
            << name;
    }
}

TEST(StatusCodeText, GivesTheGatesOwnTexts) {
    const struct {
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
