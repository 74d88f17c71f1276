// A BarrierGateControl on a pseudo-terminal bus, built from a configuration
// object, with its polling loop running on a thread of the test. The test
// plays the gates on the master side and reads the controller's lines from
// live taps on standard output and standard error.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gate/barrier_gate_control.h"
#include "support/acknowledging_gates.h"
#include "support/fd_tap.h"
#include "support/gate_frames.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace controllertest {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::Bytes;

// Bounds of the waits for what must come: room for a start-up under a
// sanitizer on a loaded machine. They end as soon as it comes.
constexpr milliseconds kPatience{30000};
constexpr milliseconds kQuiet{300};
const char* const kSelfId = "ctl-1";

using testsupport::command;
using testsupport::reply;

// The four controller keys for `bus`, topics under "test/ctl-1/", a long
// response time-out (so that no resend by time disturbs a case that does not
// look at them), and `extra` members on top.
nlohmann::json controller_config(const std::string& bus, const nlohmann::json& extra = {});

// The test process works in a temporary directory of its own, where the
// controller keeps its state file.
class ControllerOnABus : public testing::Test {
  protected:
    ControllerOnABus();
    ~ControllerOnABus() override;

    // Builds the controller with the colour text (or the two-argument
    // constructor when `colour` is null) and runs exec on a thread.
    void start(const std::map<int, std::string>& gates, const char* colour = "red",
               const nlohmann::json& extra = {});
    void build(const std::map<int, std::string>& gates, const char* colour,
               const nlohmann::json& extra);
    void run_loop();
    void stop_loop();

    Bytes next_command() { return bus_.read_exactly(8, kPatience); }
    // Gates that acknowledge `first`, a command just read, and every command
    // that follows until the bus is quiet; the commands after `first`.
    std::vector<Bytes> acknowledge_sweep(const Bytes& first) {
        return testsupport::acknowledge_sweep(bus_, first, kQuiet);
    }
    Bytes silence() { return bus_.read_until_quiet(kQuiet); }
    void send(const Bytes& bytes) { bus_.write(bytes); }

    testsupport::TempDir work_;
    testsupport::PtyPair bus_;
    testsupport::FdTap out_;
    testsupport::FdTap err_;
    nlohmann::json config_;
    std::shared_ptr<BarrierGateControl> controller_;
    std::thread loop_;
};

std::map<int, std::string> gates(std::initializer_list<int> addresses);

// Exactly `count` lines of `tap` contain `text`, once it has caught up.
void expect_lines(testsupport::FdTap& tap, const std::string& text, std::size_t count);

}  // namespace controllertest
