// The built barrier-gate run as a process in a temporary working directory,
// with a private broker and a pseudo-terminal bus (the test plays the gates)
// or gate-sim on a bus it links there.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqtt/mqtt_test_support.h"
#include "sim/sim_process.h"
#include "support/acknowledging_gates.h"
#include "support/child_process.h"
#include "support/gate_frames.h"
#include "support/mosquitto_broker.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace servicetest {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::Bytes;

// The bound of a wait for what must come: a start-up, a sweep, a line, also
// on a loaded machine under a sanitizer. It costs nothing when it comes.
constexpr milliseconds kPatience{30000};
constexpr milliseconds kQuiet{300};
// Up to a granted subscription, also through the reconnection delays after a
// broker restart on a loaded machine.
constexpr milliseconds kSubscriptionPatience{60000};
const char* const kReportTopic = "road/ctl-9/status";
const char* const kControlTopic = "road/ctl-9/control";

using testsupport::command;

// Waits until `done` holds; false at the deadline.
bool wait_until(const std::function<bool()>& done, milliseconds timeout);
// How often `what` occurs in `text`.
std::size_t count_of(const std::string& text, const std::string& what);
// Waits until `what` occurs `count` times in the text that `read` gives.
bool wait_for_occurrences(const std::function<std::string()>& read, const std::string& what,
                          std::size_t count, milliseconds timeout);

// gate-sim playing gates 1 to 3 on a bus it links in `dir`; `extra` options
// on top (a repeated option counts last).
class GateSim {
  public:
    explicit GateSim(const testsupport::TempDir& dir, const std::vector<std::string>& extra = {});
    const std::string& path() const { return path_; }
    testsupport::ChildProcess& process() { return *process_; }
    // A command on gate-sim's standard input, and its answer ("ok ...").
    std::string tell(const std::string& command);
    // The colour value each gate holds now, by address.
    std::map<int, int> state();

  private:
    std::string path_;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

// Publishes `payloads` in turn on the control topic, each after the PUBACK of
// the one before, from a thread of its own until it goes. With `taken` (how
// many requests the service has taken; called from the flood's thread), it
// keeps at most `ahead` of them on their way, so that what the flood leaves
// queued at the broker is taken soon after it ends, also on a slow machine.
class RequestFlood {
  public:
    RequestFlood(mqtt_test::Observer& observer, std::vector<std::string> payloads,
                 std::function<std::size_t()> taken = {}, std::size_t ahead = 0);
    ~RequestFlood();
    RequestFlood(const RequestFlood&) = delete;
    RequestFlood& operator=(const RequestFlood&) = delete;

  private:
    std::atomic<bool> flooding_{true};
    std::thread thread_;
};

class Service : public testing::Test {
  protected:
    Service() = default;
    // With a broker of these options.
    explicit Service(const testsupport::MosquittoBroker::Options& broker) : broker_(broker) {}

    // The configuration of a service on `uart` with gates 1 to 3 and the
    // broker's settings; `extra` members on top.
    nlohmann::json config(const std::string& uart, const nlohmann::json& extra = {}) const;
    // Writes `config` as config.json in the working directory and starts the
    // service there with `args` after the configuration's path and `env`
    // ("NAME=value") added to its environment; JOURNAL_STREAM naming one of
    // its output pipes as `journal` says.
    testsupport::ChildProcess& start(
        const nlohmann::json& config, const std::vector<std::string>& args = {},
        const std::vector<std::string>& env = {},
        testsupport::ChildJournal journal = testsupport::ChildJournal::kNone);
    // Gates on bus_ that acknowledge `first`, a command just read, and every
    // command that follows until the bus is quiet; the commands after `first`.
    std::vector<Bytes> acknowledge_sweep(const Bytes& first) {
        return testsupport::acknowledge_sweep(bus_, first, kQuiet);
    }
    // Waits until the service's standard output shows its subscription of the
    // control topic granted `count` times. It subscribes at each accepted
    // connection and a request published before the grant is lost: after a
    // broker restart, wait for the count past the connections before.
    testing::AssertionResult subscribed(std::size_t count = 1,
                                        milliseconds timeout = kSubscriptionPatience);
    // Ends the service with `sig` and returns how it ended.
    testsupport::ExitResult stop_with(int sig);

    testsupport::TempDir work_;
    testsupport::MosquittoBroker broker_;
    testsupport::PtyPair bus_;
    std::unique_ptr<testsupport::ChildProcess> service_;
};

}  // namespace servicetest
