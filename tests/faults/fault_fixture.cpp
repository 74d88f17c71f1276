/*
 * Parses the text that gate-sim prints into commands and a reply count, and lets the fault tests
 * judge from it what each gate was last told and whether that was answered. Colours are handled as
 * the numbers 1 to 3 that the frames carry. The fixture draws its seed once at construction, and
 * the random colours come from the generator started with it. Its start-up step returns only after
 * the initial colour has gone round, so a test injects its fault after that first sweep.
 */
#include "faults/fault_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace faulttest {

namespace {

// The order carries meaning: value_of() takes a colour's position plus one as its command value,
// so "yellow" at index 1 gives 2.
const char* const kColours[] = {"green", "yellow", "red"};

struct Command {
    int address;
    int value;
};

// gate-sim's complete "rx" lines, in order, and the number of its "tx" lines.
struct BusLog {
    std::vector<Command> commands;
    std::size_t replies = 0;
};

BusLog bus_log(const std::string& sim_output) {
    BusLog log;
    std::istringstream lines(sim_output);
    std::string line;
    // A line still being written has no newline yet: getline then hits the end.
    while (std::getline(lines, line) && !lines.eof()) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "tx") {
            ++log.replies;
        } else if (kind == "rx") {
            std::vector<int> bytes;
            for (std::string byte; words >> byte;) {
                bytes.push_back(std::stoi(byte, nullptr, 16));
            }
            // Byte 0 is the address and byte 5 the value: "rx 02 06 05 05 00 01" and its checksum
            // give gate 2, value 1. A frame of fewer than six bytes makes at() throw.
            log.commands.push_back({bytes.at(0), bytes.at(5)});
        }
    }
    return log;
}

// A value that is not a number makes std::stoul throw, which ends the test instead of running it
// with another seed.
unsigned first_seed() {
    const char* given = std::getenv("BARRIER_GATE_SEED");
    return given != nullptr ? static_cast<unsigned>(std::stoul(given)) : std::random_device()();
}

}  // namespace

std::size_t rounds(std::size_t quick, std::size_t full) {
    const char* soak = std::getenv("BARRIER_GATE_SOAK");
    // Just the exact text "1" selects the full count; "0", "yes" or an empty value stays quick.
    return soak != nullptr && std::string(soak) == "1" ? full : quick;
}

std::string request(const std::string& colour) {
    return R"({"id":"ctl-9","status":")" + colour + "\"}";
}

int value_of(const std::string& colour) {
    for (int i = 0; i < 3; ++i) {
        if (colour == kColours[i]) {
            return i + 1;
        }
    }
    throw std::invalid_argument("no colour: " + colour);
}

testing::AssertionResult gates_show(const std::string& sim_output, int value) {
    const BusLog log = bus_log(sim_output);
    std::map<int, std::pair<int, bool>> last;  // address: value, answered
    std::size_t sent = 0;
    for (const Command& c : log.commands) {
        ++sent;
        // A later command to the same gate overwrites the earlier one. The nth command counts as
        // answered once there are n replies: with three commands and two replies, the third is
        // still open.
        last[c.address] = {c.value, sent <= log.replies};
    }
    for (int gate = 1; gate <= 3; ++gate) {
        const auto found = last.find(gate);
        if (found == last.end() || found->second.first != value) {
            return testing::AssertionFailure()
                   << "gate " << gate << " did not get the value " << value << " last";
        }
        if (!found->second.second) {
            return testing::AssertionFailure() << "gate " << gate << " has not answered yet";
        }
    }
    return testing::AssertionSuccess();
}

std::size_t commands_with(const std::string& sim_output, int value) {
    const BusLog log = bus_log(sim_output);
    return static_cast<std::size_t>(
        std::count_if(log.commands.begin(), log.commands.end(),
                      [value](const Command& c) { return c.value == value; }));
}

testing::AssertionResult gates_hold(GateSim& sim, int value, milliseconds timeout) {
    const std::map<int, int> wanted = {{1, value}, {2, value}, {3, value}};
    std::map<int, int> seen;
    // The assignment keeps the latest state for the failure text. Whole maps are compared, so a
    // missing or additional gate also fails the match.
    if (wait_until([&] { return (seen = sim.state()) == wanted; }, timeout)) {
        return testing::AssertionSuccess();
    }
    std::ostringstream last;
    for (const auto& gate : seen) {
        last << " " << gate.first << "=" << gate.second;
    }
    return testing::AssertionFailure()
           << "no gate-sim state with " << value << " on every gate; the last:" << last.str();
}

Faults::Faults() : Faults(testsupport::MosquittoBroker::Options()) {}

// random_ is seeded from seed_, so seed_ must stay declared before it in the class.
Faults::Faults(const testsupport::MosquittoBroker::Options& broker)
    : Service(broker), seed_(first_seed()), random_(seed_) {
    std::cout << "BARRIER_GATE_SEED=" << seed_ << std::endl;
    RecordProperty("seed", std::to_string(seed_));
}

testing::AssertionResult Faults::start_on(GateSim& sim, const nlohmann::json& extra,
                                          const std::vector<std::string>& env) {
    constexpr int kRed = 3;
    start(config(sim.path(), extra), {}, env);
    if (!subscribed()) {
        return testing::AssertionFailure() << "no subscription: " << service_->stdout_text();
    }
    const bool answered = wait_until(
        [&] {
            // One snapshot serves both checks. The service must have accepted as many replies as
            // the snapshot shows, so none of them is still unread when the test goes on.
            const std::string bus = sim.process().stdout_text();
            return gates_show(bus, kRed) &&
                   count_of(service_->stdout_text(), "crc check ok!") >= count_of(bus, "\ntx ");
        },
        kLongPatience);
    if (!answered) {
        return testing::AssertionFailure()
               << "the initial colour was not answered: " << sim.process().stdout_text();
    }
    return testing::AssertionSuccess();
}

std::string Faults::other_colour(const std::string& previous) {
    std::vector<std::string> others;
    for (const char* c : kColours) {
        if (previous != c) {
            others.push_back(c);
        }
    }
    // Each call advances random_, so a seed repeats a run only if the draws come in the same
    // order.
    return others[std::uniform_int_distribution<std::size_t>(0, others.size() - 1)(random_)];
}

}  // namespace faulttest
