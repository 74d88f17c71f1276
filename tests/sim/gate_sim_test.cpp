// gate-sim as the controller meets it: the built binary, run as a child on a
// bus it links, driven through that link.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "tools/crc16.h"

namespace {

using simtest::Bytes;
using simtest::command;
using simtest::concat;
using simtest::SimProcess;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The value a command carries. Red brings status 4 and then 5, green 2 and then 3, and yellow 8
// and then 9; the status is the fifth byte of a reply.
constexpr unsigned char kRed = 3;
constexpr unsigned char kGreen = 1;
constexpr unsigned char kYellow = 2;

// Value 0 always gets "initilized" (1), so these replies never change.
const Bytes kGate1Idle = {0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84};
// The body differs from gate 1's in the address alone, but the checksum covers the address too, so
// the last two bytes are different for each gate.
const Bytes kGate2Idle = {0x02, 0x03, 0x02, 0x00, 0x01, 0x3D, 0x84};
const Bytes kGate3Idle = {0x03, 0x03, 0x02, 0x00, 0x01, 0x00, 0x44};

// lstat looks at the link itself. stat would follow it and report a link left pointing at a
// vanished terminal as absent, which would hide a failed removal.
bool path_exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Recomputes the CRC over all but the last two bytes and compares it in the order in which crc16
// gives it. The reply must hold at least two bytes, or size() - 2 wraps round.
bool checksum_passes(const Bytes& reply) {
    const auto crc = tools::crc16(reply.data(), reply.size() - 2);
    return reply[reply.size() - 2] == crc[0] && reply.back() == crc[1];
}

struct Exchange {
    Bytes command;
    Bytes reply;
};

// A new value gives the moving status and its repeat the settled one. Each gate keeps its own
// state, so the order of the rows matters: gate 2 goes 2, 3 (opened), then 4 on red, and green
// before red is repeated gives 2 again.
TEST(GateSimReplies, EachCommandGetsTheStatusOfItsGateMovingThenSettled) {
    SimProcess sim({"--gates=1-4,10,255"});
    const std::vector<Exchange> exchanges = {
        {command(1, kRed), {0x01, 0x03, 0x02, 0x00, 0x04, 0xB9, 0x87}},     // closing
        {command(1, kRed), {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}},     // closed
        {command(1, kRed), {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}},     // closed
        {command(2, kGreen), {0x02, 0x03, 0x02, 0x00, 0x02, 0x7D, 0x85}},   // opening
        {command(2, kGreen), {0x02, 0x03, 0x02, 0x00, 0x03, 0xBC, 0x45}},   // opened
        {command(2, kRed), {0x02, 0x03, 0x02, 0x00, 0x04, 0xFD, 0x87}},     // closing
        {command(2, kGreen), {0x02, 0x03, 0x02, 0x00, 0x02, 0x7D, 0x85}},   // opening
        {command(3, kYellow), {0x03, 0x03, 0x02, 0x00, 0x08, 0xC0, 0x42}},  // stopping
        {command(3, kYellow), {0x03, 0x03, 0x02, 0x00, 0x09, 0x01, 0x82}},  // studdy
        {command(4, 0), {0x04, 0x03, 0x02, 0x00, 0x01, 0xB5, 0x84}},        // initilized
        {command(4, 0), {0x04, 0x03, 0x02, 0x00, 0x01, 0xB5, 0x84}},
        {command(10, 7), {0x0A, 0x03, 0x02, 0x00, 0x01, 0xDC, 0x45}},
        {command(255, kRed), {0xFF, 0x03, 0x02, 0x00, 0x04, 0x90, 0x53}},
        {command(1, kGreen), {0x01, 0x03, 0x02, 0x00, 0x02, 0x39, 0x85}},  // opening
    };
    // Each reply is read before the next command goes out, so a row always meets the state that
    // the rows above it left.
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        sim.send(exchanges[i].command);
        EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), exchanges[i].reply) << "exchange " << i;
    }
    // The loop reads just seven bytes a command, so a surplus byte after the last reply would show
    // up here.
    EXPECT_TRUE(sim.read_until_quiet().empty());
}

TEST(GateSimReplies, PrintsTheFrameReceivedAndTheReplySent) {
    SimProcess sim({"--gates=1"});
    sim.send(command(1, kRed));
    sim.read_exactly(simtest::kReplyLength);
    // Printed lines reach the test by a pipe and replies by the bus, so having read the reply does
    // not mean that the lines have arrived; hence the wait.
    EXPECT_EQ(sim.wait_for_lines({"rx ", "tx "}, 2),
              (std::vector<std::string>{"rx 01 06 05 05 00 03 D9 06", "tx 01 03 02 00 04 B9 87"}));
    // rfind from position 0 matches only at the start: the ready line must be the first thing
    // printed.
    EXPECT_EQ(sim.child().stdout_text().rfind("ready on " + sim.link_path() + "\n", 0), 0U);
}

struct Unanswered {
    std::string what;
    Bytes bytes;
};

// Each case is followed by a good command for gate 2: its reply comes first,
// so the bytes before it were read, refused, and did not upset the framing.
TEST(GateSimReplies, NoReplyToWhatIsNoCommandForOneOfItsGates) {
    SimProcess sim({"--gates=1-4"});
    // The bad checksum is command(1, kRed) with its last byte 07 in place of 06, so nothing else
    // about that frame is a reason to refuse it.
    const std::vector<Unanswered> cases = {
        {"a gate not on the bus", command(9, kRed)},
        {"the broadcast address", command(0, kRed)},
        {"a bad checksum", {0x01, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x07}},
        {"a read request", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}},
        {"another register", {0x01, 0x06, 0x05, 0x06, 0x00, 0x03, 0x29, 0x06}},
        {"the start of a command", {0x01, 0x06, 0x05, 0x05, 0x00}},
        {"noise", {0x55, 0xAA, 0xFF}},
    };
    for (const auto& c : cases) {
        // The refused bytes and the good command go out back to back. An answer to the former
        // would fill the seven bytes read below and fail the comparison.
        sim.send(c.bytes);
        sim.send(command(2, 0));
        EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate2Idle) << c.what;
    }
    // An answer that trailed the good reply would spoil the next case, but the last case has no
    // next one, so it is looked for here.
    EXPECT_TRUE(sim.read_until_quiet().empty());
}

TEST(GateSimReplies, BytesOfNoFrameArePrintedAsSkipped) {
    SimProcess sim({"--gates=1"});
    // One write holds both the noise and the frame, so the simulator must find the start of the
    // frame inside what it reads.
    sim.send(concat({{0x55, 0xAA}, command(1, 0)}));
    sim.read_exactly(simtest::kReplyLength);
    EXPECT_EQ(sim.wait_for_lines({"skip ", "rx "}, 2),
              (std::vector<std::string>{"skip 55 AA", "rx 01 06 05 05 00 00 99 07"}));
}

TEST(GateSimReplies, AFrameArrivingInPiecesAmidNoiseIsAnswered) {
    SimProcess sim({"--gates=1"});
    const Bytes frame = command(1, 0);
    // The cut runs from 1 to 7 in a frame of 8 bytes, so both pieces hold at least one byte of it.
    for (auto cut = frame.begin() + 1; cut != frame.end(); ++cut) {
        sim.send(concat({{0x42, 0x00}, Bytes(frame.begin(), cut)}));
        // The pause gives the simulator time to read the first piece alone; without it the two
        // writes could arrive as one.
        std::this_thread::sleep_for(milliseconds(20));
        // The trailing 0x99 stays ahead of the next round's 42 00, so from the second round on
        // three bytes of noise precede the frame.
        sim.send(concat({Bytes(cut, frame.end()), {0x99}}));
        EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate1Idle)
            << "cut after " << cut - frame.begin();
    }
}

TEST(GateSimFaults, ASilentGateNeverAnswersWhileTheOthersDo) {
    SimProcess sim({"--gates=1-3", "--silent=2"});
    // Gate 2 is asked first: had it answered, its reply would be read in place of gate 3's.
    sim.send(command(2, 0));
    sim.send(command(3, 0));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate3Idle);
    // The silent gate's command is still received and printed; only the answer is withheld.
    EXPECT_EQ(sim.wait_for_lines({"rx 02 "}, 1).size(), 1U);
    sim.send(command(1, 0));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), kGate1Idle);
    EXPECT_TRUE(sim.read_until_quiet().empty());
}

// What the controller saw for each of `count` commands to gate 1, in order:
// the bytes of its reply, or nothing when it was dropped.
std::vector<std::string> fault_run(const std::vector<std::string>& options, std::size_t count) {
    SimProcess sim(options);
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < count; ++i) {
        sim.send(command(1, 0));
        // The lines pile up over the run, so command i is settled once i + 1 of them are there.
        // The line also tells whether a reply is coming, which spares a full timeout for each
        // dropped one.
        const auto lines = sim.wait_for_lines({"tx ", "drop "}, i + 1);
        // No line came in time. The shortened result fails the caller's check of its size.
        if (lines.size() <= i) {
            return seen;
        }
        const Bytes got =
            lines[i].rfind("drop ", 0) == 0 ? Bytes() : sim.read_exactly(simtest::kReplyLength);
        // Joining the printed line and the bytes read makes a comparison of two runs cover both
        // what was reported and what was sent.
        seen.push_back(lines[i] + " / read " + testing::PrintToString(got));
    }
    return seen;
}

TEST(GateSimFaults, SeededDropsAndCorruptionsRepeatAndDifferWithTheSeed) {
    const std::vector<std::string> options = {"--gates=1", "--drop=0.3", "--corrupt=0.3"};
    // Runs differ in the seed alone, so any difference between them comes from it.
    auto with_seed = [&](const std::string& seed) {
        auto all = options;
        all.push_back("--seed=" + seed);
        return fault_run(all, 24);
    };
    const auto first = with_seed("42");
    // Checked first, because two runs that both stopped early could be equal without showing
    // anything.
    ASSERT_EQ(first.size(), 24U);
    EXPECT_EQ(with_seed("42"), first);
    EXPECT_NE(with_seed("43"), first);
    auto count = [&](const std::string& part) {
        return std::count_if(first.begin(), first.end(), [&](const std::string& s) {
            return s.find(part) != std::string::npos;
        });
    };
    // The run must contain all three outcomes, or its repeating would say little about drops or
    // corruptions.
    EXPECT_GT(count("drop "), 0);
    EXPECT_GT(count(" corrupted"), 0);
    // The slash straight after the checksum counts intact replies alone: a corrupted one has "
    // corrupted" in between.
    EXPECT_GT(count("tx 01 03 02 00 01 79 84 /"), 0);
}

TEST(GateSimFaults, ACorruptedReplyIsSevenBytesThatFailTheirChecksum) {
    SimProcess sim({"--gates=1", "--corrupt=1"});
    for (int i = 0; i < 10; ++i) {
        sim.send(command(1, 0));
        const Bytes got = sim.read_exactly(simtest::kReplyLength);
        // This must stop the test, since checksum_passes cannot take a reply shorter than two
        // bytes.
        ASSERT_EQ(got.size(), simtest::kReplyLength);
        EXPECT_FALSE(checksum_passes(got)) << testing::PrintToString(got);
    }
    for (const auto& line : sim.wait_for_lines({"tx "}, 10)) {
        // " corrupted" is 10 characters with its space, so this compares the end of the line.
        EXPECT_EQ(line.substr(line.size() - 10), " corrupted") << line;
    }
}

TEST(GateSimFaults, ADroppedReplyIsPrintedButNeverSent) {
    SimProcess sim({"--gates=1", "--drop=1"});
    sim.send(command(1, 0));
    // Waiting for the printed line first makes sure that the fate is decided before the silence is
    // measured. Otherwise a slow simulator would look like a dropped reply.
    EXPECT_EQ(sim.wait_for_lines({"drop "}, 1),
              std::vector<std::string>{"drop 01 03 02 00 01 79 84"});
    EXPECT_TRUE(sim.read_until_quiet().empty());
}

// The first piece is awaited as long as it takes; the pause is long enough
// that a loaded machine cannot hide it behind a late read of the first.
TEST(GateSimFaults, ASplitReplyComesInTwoPiecesThePauseApart) {
    SimProcess sim({"--gates=1", "--split-ms=1500"});
    sim.send(command(1, 0));
    EXPECT_EQ(sim.read_exactly(3), Bytes(kGate1Idle.begin(), kGate1Idle.begin() + 3));
    EXPECT_TRUE(sim.read_until_quiet(milliseconds(300)).empty());
    EXPECT_EQ(sim.read_exactly(4), Bytes(kGate1Idle.begin() + 3, kGate1Idle.end()));
}

TEST(GateSimFaults, TheEchoOfEveryByteReceivedPrecedesTheReply) {
    SimProcess sim({"--gates=1", "--echo"});
    // 1 + 8 + 8 = 17 bytes. Gate 9 is not on the bus, so its command is echoed but adds no reply,
    // and 17 + 7 = 24 bytes are expected.
    const Bytes sent = concat({{0x55}, command(9, kRed), command(1, 0)});
    sim.send(sent);
    EXPECT_EQ(sim.read_exactly(sent.size() + simtest::kReplyLength), concat({sent, kGate1Idle}));
}

TEST(GateSimFaults, NoiseComesUnaskedAndTheReplyStillGoesOutWhole) {
    SimProcess sim({"--gates=1", "--noise-rate=500", "--seed=5"});
    // Read before anything is sent, so these bytes cannot be an answer.
    EXPECT_FALSE(sim.read_exactly(1).empty());
    sim.send(command(1, 0));
    Bytes seen;
    // Noise keeps coming, so waiting for quiet is no way to end the reading; a deadline bounds it
    // instead.
    const auto deadline = Clock::now() + simtest::kPatience;
    // The reply may have noise before and after it, but its seven bytes must stand together. Noise
    // inside it would keep the search from ever matching.
    while (std::search(seen.begin(), seen.end(), kGate1Idle.begin(), kGate1Idle.end()) ==
               seen.end() &&
           Clock::now() < deadline) {
        const Bytes more = sim.read_exactly(1);
        seen.insert(seen.end(), more.begin(), more.end());
    }
    EXPECT_NE(std::search(seen.begin(), seen.end(), kGate1Idle.begin(), kGate1Idle.end()),
              seen.end());
    EXPECT_FALSE(sim.wait_for_lines({"noise "}, 1).empty());
}

// Lower bounds only: lateness on a busy machine can only add to them.
milliseconds time_to_reply(const std::vector<std::string>& options, Bytes* reply) {
    SimProcess sim(options);
    // Taken before the write, so the span includes the command's own time on the wire.
    const auto sent = Clock::now();
    sim.send(command(1, 0));
    *reply = sim.read_exactly(simtest::kReplyLength);
    return std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
}

TEST(GateSimTiming, PacedAReplyEndsNoSoonerThanTheWireAllows) {
    Bytes reply;
    // At 1200 bit/s: 8 + 7 characters of 8.33 ms and t3.5 of 32.08 ms.
    const auto elapsed = time_to_reply({"--gates=1", "--baud=1200"}, &reply);
    EXPECT_EQ(reply, kGate1Idle);
    // 15 characters of 8.33 ms are 125 ms, and with 32.08 ms that makes 157.08 ms. duration_cast
    // drops the fraction, so the bound is the whole 157.
    EXPECT_GE(elapsed, milliseconds(157));
}

TEST(GateSimTiming, TheReplyDelayComesOnTop) {
    Bytes reply;
    const auto elapsed = time_to_reply({"--gates=1", "--reply-delay-ms=300"}, &reply);
    EXPECT_EQ(reply, kGate1Idle);
    // No --baud is given here, so the bound is the delay alone.
    EXPECT_GE(elapsed, milliseconds(300));
}

// The parameter is the number of the signal that ends the simulator.
class GateSimStop : public testing::TestWithParam<int> {};

TEST_P(GateSimStop, EndsWithStatusZeroAndRemovesTheLink) {
    SimProcess sim({"--gates=1"});
    // Without this, a link that was never made would pass for one that was removed.
    ASSERT_TRUE(path_exists(sim.link_path()));
    sim.child().send_signal(GetParam());
    const auto end = sim.child().wait_exit(simtest::kPatience);
    // A process killed by the signal would not count as exited, so the simulator has to catch it
    // and end by itself.
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_FALSE(path_exists(sim.link_path()));
}

INSTANTIATE_TEST_SUITE_P(Signals, GateSimStop, testing::Values(SIGINT, SIGTERM));

TEST(GateSimBus, ALinkLeftByAKilledRunIsReplaced) {
    testsupport::TempDir dir;
    const std::string link = dir.file("bus");
    // symlink does not need its target to exist, so this makes the dangling link that a killed run
    // leaves behind.
    ASSERT_EQ(::symlink("/dev/pts/no-such-terminal", link.c_str()), 0);
    // Started directly, because SimProcess picks its own link path and the stale link has to be
    // there before the start.
    testsupport::ChildProcess child({simtest::gate_sim_path(), "--link", link}, dir.path());
    EXPECT_TRUE(child.wait_for_stdout("ready on " + link + "\n", simtest::kPatience));
    // readlink writes no terminator. The zeroed buffer, with its last byte held back, supplies
    // one.
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0U);
    // The stale target begins with /dev/pts/ too, so the prefix alone would not show that the link
    // was replaced.
    EXPECT_NE(std::string(target), "/dev/pts/no-such-terminal");
}

TEST(GateSimBus, AFileInThePlaceOfTheLinkIsLeftAndTheStartFails) {
    testsupport::TempDir dir;
    const std::string path = dir.write("bus", "keep me");
    const auto run =
        testsupport::run_to_exit({simtest::gate_sim_path(), "--link", path}, dir.path());
    EXPECT_TRUE(run.exit.exited);
    // Status 1 is a start that failed, as against 2 for a command line that could not be read.
    EXPECT_EQ(run.exit.status, 1);
    EXPECT_EQ(run.err, "gate-sim: " + path + " exists and is not a symbolic link\n");
    EXPECT_EQ(dir.read("bus"), "keep me");
}

TEST(GateSimBus, ADeviceGivenIsUsedAsTheBus) {
    testsupport::TempDir dir;
    // The simulator opens the slave side by its path, as it would a serial port, and the test
    // talks to it through the pair.
    testsupport::PtyPair pty;
    testsupport::ChildProcess child(
        {simtest::gate_sim_path(), "--device", pty.slave_path(), "--gates=1"}, dir.path());
    ASSERT_TRUE(child.wait_for_stdout("ready on " + pty.slave_path() + "\n", simtest::kPatience));
    pty.write(command(1, 0));
    EXPECT_EQ(pty.read_exactly(simtest::kReplyLength, simtest::kPatience), kGate1Idle);
}

TEST(GateSimCommandLine, HelpDocumentsEveryOptionAndCommand) {
    testsupport::TempDir dir;
    const auto run = testsupport::run_to_exit({simtest::gate_sim_path(), "--help"}, dir.path());
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 0);
    for (const char* option :
         {"--link=PATH", "--device=PATH", "--gates=LIST", "--silent=LIST", "--drop=P",
          "--corrupt=P", "--seed=N", "--split-ms=MS", "--echo", "--noise-rate=N",
          "--reply-delay-ms=MS", "--baud=N", "--drain-baud=N", "--help"}) {
        // The newline, indent and trailing space demand an entry of its own: "--baud=N" inside
        // "--drain-baud=N" or in running text does not match.
        EXPECT_NE(run.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
    }
    for (const char* command : {"silent N on|off", "delay N MS", "refuse N on|off",
                                "power-cycle N MS", "unplug MS", "state"}) {
        EXPECT_NE(run.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    }
}

TEST(GateSimCommandLine, ABadCommandLineEndsWithStatusTwoAndSaysWhy) {
    testsupport::TempDir dir;
    const auto run =
        testsupport::run_to_exit({simtest::gate_sim_path(), "--link=bus", "--drop=2"}, dir.path());
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 2);
    EXPECT_EQ(run.err,
              "gate-sim: --drop: \"2\" is not a number from 0 to 1 (see gate-sim --help)\n");
    EXPECT_TRUE(run.out.empty());
    // The options are refused as a whole before the bus is set up, so the valid --link has left
    // nothing behind.
    EXPECT_FALSE(path_exists(dir.file("bus")));
}

}  // namespace
