// gate-sim's commands on standard input and --drain-baud, seen as the
// controller would see them: on the bus it links, through the built binary.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace {

using simtest::Bytes;
using simtest::command;
using simtest::SimProcess;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using State = std::map<int, int>;

// Drives the built gate-sim from both sides at once: commands on its standard input, each answered
// with one line, and frames on its bus, answered as gates would. The checks set three views
// against each other: the reply bytes on the bus, the rx and tx lines on standard output, and the
// value each gate holds according to `state`. Each test starts a simulator of its own, so a fault
// switched on in one test does not reach the next. Where a test claims that something does not
// happen, it first waits for a sign that the simulator got that far.
constexpr unsigned char kGreen = 1;
constexpr unsigned char kRed = 3;

// Whole replies, so a comparison covers the address, the status and the closing two bytes
// together. The fifth byte is the status: 1 idle, 4 closing, 5 closed. A gate told red answers
// closing the first time and closed when it holds red already, which lets the tests below see
// whether a gate kept its colour.
const Bytes kGate1Idle = {0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84};
const Bytes kGate1Closing = {0x01, 0x03, 0x02, 0x00, 0x04, 0xB9, 0x87};
const Bytes kGate1Closed = {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47};
const Bytes kGate2Closing = {0x02, 0x03, 0x02, 0x00, 0x04, 0xFD, 0x87};
// Function code 15: a gate holding no colour (initilized), then one closed.
const Bytes kGate1RefusesIdle = {0x01, 0x0F, 0x02, 0x00, 0x01, 0x7A, 0xD4};
// Differs from kGate1Closed only in the second byte, 0x0F for 0x03, and in the last two.
const Bytes kGate1RefusesClosed = {0x01, 0x0F, 0x02, 0x00, 0x05, 0x7B, 0x17};

// Looks at the link itself, not at what it points to: a link left behind to a terminal that is
// gone still counts as existing.
bool path_exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Rounds down to whole milliseconds, so a wait of 999.9 ms counts as 999 and fails a lower bound
// of 1000.
milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Sends `frame` every 100 ms until a reply of `size` bytes comes back;
// returns it, empty at the deadline.
Bytes send_until_answered(SimProcess& sim, const Bytes& frame, std::size_t size) {
    const auto deadline = Clock::now() + simtest::kPatience;
    while (Clock::now() < deadline) {
        sim.send(frame);
        // The read is also the pause between two attempts.
        const Bytes got = sim.read_exactly(size, milliseconds(100));
        // Once a part of a reply is there, the rest is read instead of sending again, which would
        // bring a second reply: after 3 bytes of 7, the other 4 are awaited.
        if (!got.empty()) {
            return got.size() < size ? simtest::concat({got, sim.read_exactly(size - got.size())})
                                     : got;
        }
    }
    // An empty result equals no reply, so the caller's comparison fails.
    return {};
}

struct Answered {
    std::string line;  // sent with "\n" after it
    std::string answer;
};

// The answer is "ok " and then the line as it came, with its spaces at the start, in between and
// at the end; only a final carriage return is dropped. Times may have a fraction, as in 0.5. All
// cases go to one simulator in turn.
TEST(GateSimCommands, EachIsAnsweredOkWithTheCommandAsGiven) {
    SimProcess sim({"--gates=1-3"});
    const std::vector<Answered> cases = {
        {"silent 1 on", "ok silent 1 on"},
        {"silent 1 off", "ok silent 1 off"},
        {"delay 2 250", "ok delay 2 250"},
        {"delay 2 0.5", "ok delay 2 0.5"},
        {"delay 2 0", "ok delay 2 0"},
        {"refuse 3 on", "ok refuse 3 on"},
        {"refuse 3 off", "ok refuse 3 off"},
        {"jitter 2 250", "ok jitter 2 250"},
        {"half-duplex 1 on", "ok half-duplex 1 on"},
        {"half-duplex 1 off", "ok half-duplex 1 off"},
        {"reply-address 3 200", "ok reply-address 3 200"},
        {"reply-address 3 3", "ok reply-address 3 3"},
        {"power-cycle 1 0", "ok power-cycle 1 0"},
        {"  silent   2 on ", "ok   silent   2 on "},
        {"silent 2 off\r", "ok silent 2 off"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim.tell(c.line), c.answer) << '"' << c.line << '"';
    }
}

struct Malformed {
    std::string line;
    std::string answer;
};

// The number of words is checked before their values, so "silent 1" gets the usage and "silent 1
// yes" the complaint about "yes". Commands and on/off are case-sensitive. An empty line gets an
// answer too, so whoever waits for one is not left hanging.
TEST(GateSimCommands, AMalformedCommandIsAnsweredWithWhyAndChangesNothing) {
    SimProcess sim({"--gates=1-3"});
    const std::vector<Malformed> cases = {
        {"", "error: no command"},
        {"   ", "error: no command"},
        {"jump 1", "error: unknown command \"jump\""},
        {"SILENT 1 on", "error: unknown command \"SILENT\""},
        {"silent 1", "error: usage: silent N on|off"},
        {"silent 1 on now", "error: usage: silent N on|off"},
        {"delay 1", "error: usage: delay N MS"},
        {"power-cycle", "error: usage: power-cycle N MS"},
        {"unplug", "error: usage: unplug MS"},
        {"half-duplex 1", "error: usage: half-duplex N on|off"},
        {"reply-address 1", "error: usage: reply-address N A"},
        {"reply-address 9 1", "error: \"9\" is not a gate on the bus"},
        {"reply-address 1 0", "error: \"0\" is not an address from 1 to 255"},
        {"reply-address 1 256", "error: \"256\" is not an address from 1 to 255"},
        {"half-duplex 1 yes", "error: \"yes\" is neither on nor off"},
        {"jitter 1 -5", "error: \"-5\" is not a number from 0 to 3600000"},
        {"state now", "error: usage: state"},
        {"silent 9 on", "error: \"9\" is not a gate on the bus"},
        {"refuse 0 on", "error: \"0\" is not a gate on the bus"},
        {"delay x 5", "error: \"x\" is not a gate on the bus"},
        {"power-cycle 1000 5", "error: \"1000\" is not a gate on the bus"},
        {"silent 1 yes", "error: \"yes\" is neither on nor off"},
        {"refuse 1 ON", "error: \"ON\" is neither on nor off"},
        {"delay 1 -5", "error: \"-5\" is not a number from 0 to 3600000"},
        {"power-cycle 2 1e9", "error: \"1e9\" is not a number from 0 to 3600000"},
        {"unplug soon", "error: \"soon\" is not a number from 0 to 3600000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim.tell(c.line), c.answer) << '"' << c.line << '"';
    }
    // All gates still hold 0, and gate 1, which many of the cases name, still answers with its own
    // address and the normal function code.
    EXPECT_EQ(sim.state(), (State{{1, 0}, {2, 0}, {3, 0}}));
    sim.send(command(1, 0));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate1Idle);
}

TEST(GateSimCommands, UnplugNeedsALinkedBus) {
    testsupport::TempDir dir;
    testsupport::PtyPair pty;
    // On a device it is given, the simulator has no link to take away and bring back. The piped
    // standard input carries the command.
    testsupport::ChildProcess child(
        {simtest::gate_sim_path(), "--device", pty.slave_path(), "--gates=1"}, dir.path(), {},
        testsupport::ChildInput::kPipe);
    ASSERT_TRUE(child.wait_for_stdout("ready on " + pty.slave_path() + "\n", simtest::kPatience));
    EXPECT_EQ(simtest::tell(child, "unplug 100"), "error: unplug needs a bus on --link");
    // The refused command leaves the bus working.
    pty.write(command(1, 0));
    EXPECT_EQ(pty.read_exactly(simtest::kReplyLength, simtest::kPatience), kGate1Idle);
}

// The gates are given out of order and partly as a range; the answer sorts them as numbers, so 10
// comes after 3 and not after 1.
TEST(GateSimState, EveryGateInAscendingAddressWithTheValueItHolds) {
    SimProcess sim({"--gates=10,3,1-2"});
    EXPECT_EQ(sim.tell("state"), "state 1=0 2=0 3=0 10=0");
    // Three commands in one write. The 7 is none of the colour values used here and is held as it
    // came; gate 3 gets no command and stays at 0.
    sim.send(simtest::concat({command(10, kGreen), command(1, kRed), command(2, 7)}));
    // With all three replies in, the commands have been carried out before the state is asked for.
    sim.read_exactly(3 * simtest::kReplyLength);
    EXPECT_EQ(sim.tell("state"), "state 1=3 2=7 3=0 10=1");
    EXPECT_EQ(sim.state(), (State{{1, 3}, {2, 7}, {3, 0}, {10, 1}}));
}

TEST(GateSimFaultCommands, ASilentGateNeitherAnswersNorTakesTheColourUntilSwitchedOff) {
    // Gate 3 is silent from the command line and gate 2 by command; both are switched off the same
    // way below.
    SimProcess sim({"--gates=1-3", "--silent=3"});
    EXPECT_EQ(sim.tell("silent 2 on"), "ok silent 2 on");
    sim.send(command(2, kRed));
    sim.send(command(3, kRed));
    // Sent last: once gate 1 has answered, the two frames before it have been through the
    // simulator, so the missing replies are silence and not lateness.
    sim.send(command(1, kRed));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate1Closing);
    EXPECT_TRUE(sim.read_until_quiet().empty());
    EXPECT_EQ(sim.state(), (State{{1, 3}, {2, 0}, {3, 0}}));

    EXPECT_EQ(sim.tell("silent 2 off"), "ok silent 2 off");
    EXPECT_EQ(sim.tell("silent 3 off"), "ok silent 3 off");
    sim.send(command(2, kRed));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate2Closing);
    sim.send(command(3, kGreen));
    // Only the length is checked, as the state below shows that green was taken.
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength).size(), simtest::kReplyLength);
    EXPECT_EQ(sim.state(), (State{{1, 3}, {2, 3}, {3, 1}}));
}

// Lower bounds only: lateness on a busy machine can only add to them. An
// undelayed reply is awaited for 3 s, which a loaded machine has to spare,
// and which a reply held back by the delay of 4 s could not meet.
TEST(GateSimFaultCommands, ADelayHoldsBackTheRepliesOfOneGate) {
    constexpr milliseconds kUndelayed{3000};
    SimProcess sim({"--gates=1-2"});
    EXPECT_EQ(sim.tell("delay 1 4000"), "ok delay 1 4000");
    // Gate 2 is asked while gate 1 is delayed: its prompt reply shows that the delay is not one
    // for the whole bus.
    sim.send(command(2, kRed));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength, kUndelayed), kGate2Closing);
    // Taken before the frame goes out, so the time measured contains the whole delay.
    const auto sent = Clock::now();
    sim.send(command(1, kRed));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate1Closing);
    EXPECT_GE(since(sent), milliseconds(4000));

    EXPECT_EQ(sim.tell("delay 1 0"), "ok delay 1 0");
    sim.send(command(1, kRed));
    // Closed, not closing: the gate took red with the delayed command and has nothing left to
    // move.
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength, kUndelayed), kGate1Closed);
}

TEST(GateSimFaultCommands, ARefusingGateAnswersWithFunction15AndKeepsItsColour) {
    SimProcess sim({"--gates=1"});
    EXPECT_EQ(sim.tell("refuse 1 on"), "ok refuse 1 on");
    sim.send(command(1, kRed));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate1RefusesIdle);
    EXPECT_EQ(sim.state(), (State{{1, 0}}));
    // The log shows the refusal as it went out on the bus, in capital hex digits.
    EXPECT_EQ(sim.wait_for_lines({"tx "}, 1), std::vector<std::string>{"tx 01 0F 02 00 01 7A D4"});

    EXPECT_EQ(sim.tell("refuse 1 off"), "ok refuse 1 off");
    sim.send(command(1, kRed));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate1Closing);
    // Refusing again, now with red held: the reply carries the status closed, and green does not
    // replace the 3.
    EXPECT_EQ(sim.tell("refuse 1 on"), "ok refuse 1 on");
    sim.send(command(1, kGreen));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate1RefusesClosed);
    EXPECT_EQ(sim.state(), (State{{1, 3}}));
}

TEST(GateSimFaultCommands, APowerCycledGateHoldsNothingAndIsSilentForItsTime) {
    SimProcess sim({"--gates=1-2"});
    sim.send(simtest::concat({command(1, kRed), command(2, kRed)}));
    // Both gates have answered and so hold red before the power goes.
    sim.read_exactly(2 * simtest::kReplyLength);
    // Taken before the command, so the time until the gate answers again cannot come out shorter
    // than its outage.
    const auto cycled = Clock::now();
    EXPECT_EQ(sim.tell("power-cycle 1 1000"), "ok power-cycle 1 1000");
    // The colour is lost at once, not at the end of the outage, and gate 2 keeps its own.
    EXPECT_EQ(sim.state(), (State{{1, 0}, {2, 3}}));
    sim.send(command(1, kRed));
    EXPECT_TRUE(sim.read_until_quiet().empty());
    // A command during the outage is not stored for later: gate 1 still holds 0.
    EXPECT_EQ(sim.state(), (State{{1, 0}, {2, 3}}));

    // Idle as after power-up: red finds the barrier to move again.
    EXPECT_EQ(send_until_answered(sim, command(1, kRed), simtest::kReplyLength), kGate1Closing);
    EXPECT_GE(since(cycled), milliseconds(1000));
    EXPECT_EQ(sim.state(), (State{{1, 3}, {2, 3}}));
}

TEST(GateSimUnplug, TheControllerSideHangsUpAndTheLinkComesBackAfterTheOutage) {
    SimProcess sim({"--gates=1"});
    sim.send(command(1, kRed));
    sim.read_exactly(simtest::kReplyLength);
    const auto unplugged = Clock::now();
    EXPECT_EQ(sim.tell("unplug 800"), "ok unplug 800");

    // poll reports a hang-up without being asked for it; POLLIN alone is requested.
    pollfd hung_up{sim.bus_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&hung_up, 1, static_cast<int>(simtest::kPatience.count())), 1);
    EXPECT_NE(hung_up.revents & POLLHUP, 0);
    unsigned char byte = 0;
    // End of file and an error both count as hung up; only a byte read would fail.
    EXPECT_LE(::read(sim.bus_fd(), &byte, 1), 0);
    EXPECT_FALSE(path_exists(sim.link_path()));
    EXPECT_EQ(sim.tell("unplug 100"), "error: the bus is unplugged already");
    // Unlike a power cycle, an unplugged bus leaves the gates their colours.
    EXPECT_EQ(sim.state(), (State{{1, 3}}));

    const std::string ready = "ready on " + sim.link_path();
    // The first of the two lines is from the start-up, the second from the link's return.
    EXPECT_EQ(sim.wait_for_lines({ready}, 2).size(), 2U);
    EXPECT_GE(since(unplugged), milliseconds(800));
    ASSERT_TRUE(path_exists(sim.link_path()));
    // The old descriptor stays hung up, so the bus has to be opened again through the new link.
    sim.reopen();
    sim.send(command(1, kRed));
    // Closed at the first command after the outage: red was held all along.
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate1Closed);
}

// The delay leaves ample time for the unplug on a loaded machine; the check
// waits until well past the moment the reply was due.
TEST(GateSimUnplug, AReplyUnderWayIsLostWithTheLine) {
    SimProcess sim({"--gates=1"});
    EXPECT_EQ(sim.tell("delay 1 3000"), "ok delay 1 3000");
    sim.send(command(1, kRed));
    // The frame must have reached the gate before the unplug, or there would be no reply under way
    // to lose.
    ASSERT_EQ(sim.wait_for_lines({"rx "}, 1).size(), 1U);
    const auto received = Clock::now();
    // With 0 ms the link comes back at once, well before the reply is due, so a reply that
    // survived would show on the new line.
    EXPECT_EQ(sim.tell("unplug 0"), "ok unplug 0");
    EXPECT_EQ(sim.wait_for_lines({"ready on "}, 2).size(), 2U);
    sim.reopen();
    std::this_thread::sleep_until(received + milliseconds(3500));
    EXPECT_TRUE(sim.read_until_quiet().empty());
    // Nothing was logged as sent either: the reply was dropped, not just sent where nobody read
    // it.
    EXPECT_TRUE(sim.wait_for_lines({"tx "}, 1, milliseconds(0)).empty());
}

// 240 frames of 8 bytes at 9600 bit/s, 10 bits each: 2 s on the wire. The
// frames are for no gate but the last; its reply cannot come before the
// wire has carried them all. A lower bound only, with a margin.
TEST(GateSimDrain, WhatTheControllerWritesIsReadNoFasterThanTheWire) {
    SimProcess sim({"--gates=1", "--drain-baud=9600"});
    // No gate has address 9, so these frames only take up time on the wire and bring no replies
    // that could be mistaken for the last one.
    std::vector<Bytes> frames(239, command(9, kRed));
    frames.push_back(command(1, 0));
    const auto written = Clock::now();
    sim.send(simtest::concat(frames));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate1Idle);
    // 10 % below the 2 s calculated.
    EXPECT_GE(since(written), milliseconds(1800));
    // Frames for an address without a gate are logged as received too, so none of the 240 was lost
    // on the way.
    EXPECT_EQ(sim.wait_for_lines({"rx "}, 240).size(), 240U);
}

// At 300 bit/s the 2,000 bytes take over a minute to drain: the answer comes
// while the bus is still busy with them.
TEST(GateSimDrain, CommandsAreAnsweredWhileTheBusDrains) {
    SimProcess sim({"--gates=1", "--drain-baud=300"});
    sim.send(simtest::concat(std::vector<Bytes>(250, command(9, kRed))));
    EXPECT_EQ(sim.tell("state"), "state 1=0");
    // Fewer than 250 frames logged proves that the bus was still draining when the answer came; at
    // 30 bytes a second fewer than four go through each second.
    EXPECT_LT(sim.wait_for_lines({"rx "}, 250, milliseconds(0)).size(), 250U);
}

}  // namespace
