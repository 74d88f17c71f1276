/*
 * Checks how gatesim::parse_command_line turns an argument list into an action with either options
 * or an error text. The tests cover both ways of giving a value, the defaults, repeated options,
 * the early end at --help, and a table of bad command lines with the message each must bring.
 * Nothing is opened or run, so the paths are plain text here.
 */
#include "sim/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gatesim::CommandLine;
using Args = std::vector<std::string>;

// The list mixes both forms on purpose. --echo stands directly before another option, which shows
// that a switch does not swallow the argument after it.
TEST(Options, TakesValuesAfterAnEqualsSignOrAsTheNextArgument) {
    const CommandLine line = gatesim::parse_command_line({"--link",
                                                          "/tmp/bus",
                                                          "--gates=1-3",
                                                          "--silent",
                                                          "2",
                                                          "--drop=0.25",
                                                          "--corrupt",
                                                          "1",
                                                          "--seed=4294967295",
                                                          "--split-ms=2.5",
                                                          "--echo",
                                                          "--noise-rate",
                                                          "40",
                                                          "--reply-delay-ms=0.5",
                                                          "--baud",
                                                          "9600",
                                                          "--drain-baud=4800",
                                                          "--half-duplex",
                                                          "1,3",
                                                          "--reply-jitter-ms=250"});
    // Stops here when the line was refused, printing the parser's own reason, since the options
    // are worth checking only for a run.
    ASSERT_EQ(line.action, CommandLine::Action::kRun) << line.error;
    const gatesim::Options& o = line.options;
    EXPECT_EQ(o.link_path, "/tmp/bus");
    EXPECT_EQ(o.gates.count(), 3U);
    EXPECT_TRUE(o.silent.test(2));
    // Exact comparison of doubles is sound here because 0.25, like the 1 and 40 below, has an
    // exact binary form.
    EXPECT_EQ(o.drop, 0.25);
    EXPECT_EQ(o.corrupt, 1.0);
    // The largest 32-bit value, 2^32 - 1, must get through whole. The table of refusals below has
    // the next number up.
    EXPECT_EQ(o.seed, 4294967295U);
    // The fraction of a millisecond must survive: 2.5 ms is 2500 microseconds, not 2000.
    EXPECT_EQ(o.split_pause, std::chrono::microseconds(2500));
    EXPECT_TRUE(o.echo);
    EXPECT_EQ(o.noise_rate, 40.0);
    EXPECT_EQ(o.reply_delay, std::chrono::microseconds(500));
    // "1,3" names two separate gates, while "1-3" above is a range of three.
    EXPECT_EQ(o.half_duplex.count(), 2U);
    EXPECT_TRUE(o.half_duplex.test(3));
    EXPECT_EQ(o.reply_jitter, std::chrono::milliseconds(250));
    EXPECT_EQ(o.baud, 9600U);
    EXPECT_EQ(o.drain_baud, 4800U);
}

TEST(Options, DefaultsToTheIndividualModbusAddressesAndNoFaults) {
    const CommandLine line = gatesim::parse_command_line({"--device=/dev/ttyUSB0"});
    ASSERT_EQ(line.action, CommandLine::Action::kRun) << line.error;
    const gatesim::Options& o = line.options;
    // Both ends of the default range are tested from both sides: 0 and 248 are out, 1 and 247 are
    // in.
    EXPECT_FALSE(o.gates.test(0));
    EXPECT_TRUE(o.gates.test(1));
    EXPECT_TRUE(o.gates.test(247));
    EXPECT_FALSE(o.gates.test(248));
    EXPECT_TRUE(o.silent.none());
    EXPECT_TRUE(o.half_duplex.none());
    EXPECT_EQ(o.reply_jitter, gatesim::Duration::zero());
    EXPECT_EQ(o.drop, 0.0);
    EXPECT_EQ(o.corrupt, 0.0);
    // An option not given stays empty rather than zero, so the two can be told apart.
    EXPECT_FALSE(o.split_pause.has_value());
    EXPECT_FALSE(o.echo);
    EXPECT_FALSE(o.baud.has_value());
    EXPECT_FALSE(o.drain_baud.has_value());
}

// A later value replaces the earlier one and is not merged with it: 1-3 joined with 7 would count
// four gates, and the test wants one.
TEST(Options, TheLastOfARepeatedOptionCounts) {
    const CommandLine line =
        gatesim::parse_command_line({"--link=a", "--gates=1-3", "--gates=7", "--link=b"});
    ASSERT_EQ(line.action, CommandLine::Action::kRun) << line.error;
    EXPECT_EQ(line.options.link_path, "b");
    EXPECT_EQ(line.options.gates.count(), 1U);
    EXPECT_TRUE(line.options.gates.test(7));
}

// The unknown option after --help must not turn the result into a usage error.
TEST(Options, HelpEndsTheReading) {
    EXPECT_EQ(gatesim::parse_command_line({"--help", "--no-such-option"}).action,
              CommandLine::Action::kHelp);
}

// `error` holds just the beginning of the message wanted, so a row may stop before the details.
struct Refused {
    Args args;
    std::string error;
};

// Rows about other options carry a valid --link=a, so that the complaint about the missing link
// cannot take the place of the one under test.
TEST(Options, RefusesABadCommandLineSayingWhy) {
    const std::vector<Refused> cases = {
        {{}, "give exactly one of --link and --device"},
        {{"--link=a", "--device=b"}, "give exactly one of --link and --device"},
        {{"--link"}, "--link needs a value"},
        {{"--link="}, "--link: the path is empty"},
        {{"--link=a", "--frobnicate"}, "unknown option --frobnicate"},
        {{"--link=a", "-h"}, "unexpected argument \"-h\""},
        {{"--link=a", "stray"}, "unexpected argument \"stray\""},
        {{"--link=a", "--echo=yes"}, "--echo takes no value"},
        {{"--link=a", "--drop=1.5"}, "--drop: \"1.5\" is not a number from 0 to 1"},
        {{"--link=a", "--corrupt=-0.1"}, "--corrupt: \"-0.1\" is not a number from 0 to 1"},
        {{"--link=a", "--drop=nan"}, "--drop: \"nan\" is not a number from 0 to 1"},
        {{"--link=a", "--split-ms=5ms"}, "--split-ms: \"5ms\" is not a number from 0 to"},
        {{"--link=a", "--reply-delay-ms=-1"}, "--reply-delay-ms: \"-1\" is not a number"},
        {{"--link=a", "--noise-rate=1e9"}, "--noise-rate: \"1e9\" is not a number"},
        {{"--link=a", "--seed=4294967296"}, "--seed: \"4294967296\" is not a number"},
        {{"--link=a", "--seed=-1"}, "--seed: \"-1\" is not a number"},
        {{"--link=a", "--baud=9600.5"}, "--baud: \"9600.5\" is not a speed"},
        {{"--link=a", "--baud=0"}, "--baud: \"0\" is not a speed"},
        {{"--link=a", "--drain-baud=4000001"},
         "--drain-baud: \"4000001\" is not a speed from 50 to 4000000"},
        {{"--link=a", "--gates=0-4"}, "--gates: bad gate list \"0-4\""},
        {{"--link=a", "--silent=x"}, "--silent: bad gate list \"x\""},
        {{"--link=a", "--half-duplex=0"}, "--half-duplex: bad gate list \"0\""},
        {{"--link=a", "--reply-jitter-ms=-1"}, "--reply-jitter-ms: \"-1\" is not a number"},
    };
    for (const auto& c : cases) {
        const CommandLine line = gatesim::parse_command_line(c.args);
        EXPECT_EQ(line.action, CommandLine::Action::kUsageError) << testing::PrintToString(c.args);
        // Compares as many characters as the row gives. The --split-ms row, for instance, ends at
        // "from 0 to" and leaves the upper limit open. A message shorter than the row's text
        // fails.
        EXPECT_EQ(line.error.compare(0, c.error.size(), c.error), 0)
            << testing::PrintToString(c.args) << " gave: " << line.error;
    }
}

}  // namespace
