// Fault runs of the whole service: the built barrier-gate with a private
// broker and gate-sim, under bus noise, silent gates, broker kills, malformed
// requests, stops under load, and the faults of a roadside bus that gate-sim
// plays on command (late replies, unplugs, refusing and forgetful gates) or
// meets in a flood of requests. Each run has a quick number of rounds for the
// test suite and a full one for scripts/soak, which sets BARRIER_GATE_SOAK=1.
// The random choices of a run come from one seed, printed at its start;
// BARRIER_GATE_SEED=N repeats them.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "service/service_fixture.h"

namespace faulttest {

using servicetest::count_of;
using servicetest::GateSim;
using servicetest::kControlTopic;
using servicetest::kReportTopic;
using servicetest::milliseconds;
using servicetest::seconds;
using servicetest::wait_for_occurrences;
using servicetest::wait_until;

constexpr milliseconds kLongPatience{60000};

// `quick` in the test suite, `full` under scripts/soak.
std::size_t rounds(std::size_t quick, std::size_t full);

// A control request for this service's identity.
std::string request(const std::string& colour);
// The command value of a colour of request().
int value_of(const std::string& colour);

// Judges gate-sim's output for gates 1 to 3: the last command that each gate
// received carries `value`, and gate-sim answered it. Replies are paired with
// commands in order, since a corrupted reply may show another address.
testing::AssertionResult gates_show(const std::string& sim_output, int value);

// How many complete commands gate-sim's output shows with `value`.
std::size_t commands_with(const std::string& sim_output, int value);

// Waits until gate-sim's `state` shows `value` on each of gates 1 to 3; the
// failure names the last state seen.
testing::AssertionResult gates_hold(GateSim& sim, int value, milliseconds timeout);

class Faults : public servicetest::Service {
  protected:
    Faults();
    explicit Faults(const testsupport::MosquittoBroker::Options& broker);
    // Starts the service on `sim` (gates 1 to 3) with `extra` settings and
    // `env` ("NAME=value") added to its environment, and waits until it has
    // subscribed and every gate has answered the initial colour, red.
    testing::AssertionResult start_on(GateSim& sim, const nlohmann::json& extra,
                                      const std::vector<std::string>& env = {});
    // A colour of request() other than `previous`, picked at random.
    std::string other_colour(const std::string& previous);

    unsigned seed_;
    std::mt19937 random_;
};

}  // namespace faulttest
