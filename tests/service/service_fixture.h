// The built barrier-gate run as a process in a temporary working directory,
// with a private broker and a pseudo-terminal bus (the test plays the gates)
// or gate-sim on a bus it links there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace servicetest {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::Bytes;

constexpr milliseconds kPatience{10000};
constexpr milliseconds kQuiet{300};
const char* const kReportTopic = "road/ctl-9/status";
const char* const kControlTopic = "road/ctl-9/control";

Bytes command(int address, int value);
Bytes status_reply(int address, unsigned short status);

class Service : public testing::Test {
  protected:
    // The configuration of a service on `uart` with gates 1 to 3 and the
    // broker's settings; `extra` members on top.
    nlohmann::json config(const std::string& uart, const nlohmann::json& extra = {}) const;
    // Writes `config` as config.json in the working directory and starts the
    // service there with `args` after the configuration's path.
    testsupport::ChildProcess& start(const nlohmann::json& config,
                                     const std::vector<std::string>& args = {});
    // Ends the service with `sig` and returns how it ended.
    testsupport::ExitResult stop_with(int sig);

    testsupport::TempDir work_;
    testsupport::MosquittoBroker broker_;
    testsupport::PtyPair bus_;
    std::unique_ptr<testsupport::ChildProcess> service_;
};

}  // namespace servicetest
