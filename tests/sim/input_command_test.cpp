/*
 * Checks how a text line becomes a gatesim::InputCommand. A table of accepted lines gives the
 * fields each must yield, a second test covers gates outside the set passed in and the error text
 * they bring, and a third looks through the help text. The parse tests build their gate set with
 * gates() and pass a string that receives the error.
 */
#include "sim/input_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gatesim::InputCommand;
using Kind = gatesim::InputCommand::Kind;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// `list` must be well formed: the result is dereferenced at once and the error text dropped.
gatesim::GateSet gates(const std::string& list) {
    std::string error;
    return *gatesim::parse_gate_list(list, error);
}

// Fields a command has no use for are expected at zero or false, so "unplug 1500" wants gate 0.
// `address` stands last with a default so that most rows can leave it out.
struct Parsed {
    std::string line;
    Kind kind;
    unsigned gate;
    bool on;
    gatesim::Duration time;
    unsigned address = 0;
};

TEST(InputCommand, ReadsTheGateTheSwitchAndTheTime) {
    const std::vector<Parsed> cases = {
        {"silent 1 on", Kind::kSilent, 1, true, {}},
        {"silent 12 off", Kind::kSilent, 12, false, {}},
        {"refuse 255 on", Kind::kRefuse, 255, true, {}},
        {"delay 3 600", Kind::kDelay, 3, false, milliseconds(600)},
        {"delay 3 0.25", Kind::kDelay, 3, false, microseconds(250)},
        {"jitter 3 1000", Kind::kJitter, 3, false, milliseconds(1000)},
        {"half-duplex 12 on", Kind::kHalfDuplex, 12, true, {}},
        {"half-duplex 12 off", Kind::kHalfDuplex, 12, false, {}},
        {"reply-address 2 255", Kind::kReplyAddress, 2, false, {}, 255},
        {"reply-address 2 1", Kind::kReplyAddress, 2, false, {}, 1},
        {"power-cycle 7 3600000", Kind::kPowerCycle, 7, false, std::chrono::hours(1)},
        {"unplug 1500", Kind::kUnplug, 0, false, milliseconds(1500)},
        {"\tunplug   0 ", Kind::kUnplug, 0, false, {}},
        {"state", Kind::kState, 0, false, {}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto command = gatesim::parse_input_command(c.line, gates("1-12,255"), error);
        // An assertion, because the lines below dereference the result.
        ASSERT_TRUE(command) << c.line << ": " << error;
        EXPECT_EQ(command->kind, c.kind) << c.line;
        EXPECT_EQ(command->gate, c.gate) << c.line;
        EXPECT_EQ(command->on, c.on) << c.line;
        EXPECT_EQ(command->time, c.time) << c.line;
        EXPECT_EQ(command->address, c.address) << c.line;
    }
}

TEST(InputCommand, OnlyTheGatesOnTheBusCanBeNamed) {
    std::string error;
    EXPECT_TRUE(gatesim::parse_input_command("silent 4 on", gates("2,4"), error));
    EXPECT_FALSE(gatesim::parse_input_command("silent 3 on", gates("2,4"), error));
    EXPECT_EQ(error, "\"3\" is not a gate on the bus");
    // A number with text after it is refused whole, and the error quotes it as written.
    EXPECT_FALSE(gatesim::parse_input_command("silent 04x on", gates("2,4"), error));
    EXPECT_EQ(error, "\"04x\" is not a gate on the bus");
}

TEST(InputCommand, HelpNamesEveryCommandWithItsArguments) {
    const std::string help = gatesim::input_command_help();
    for (const char* head :
         {"  silent N on|off ", "  delay N MS ", "  jitter N MS ", "  refuse N on|off ",
          "  half-duplex N on|off ", "  reply-address N A ", "  power-cycle N MS ", "  unplug MS ",
          "  state "}) {
        EXPECT_NE(help.find(head), std::string::npos) << head;
    }
}

}  // namespace
