/*
 * Starts aedes under node, passing the users as one JSON argument, and learns the port from the
 * line that the script prints.
 */
#include "brokers/aedes_broker.h"

#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/mosquitto_broker.h"

namespace brokertest {

namespace {

constexpr std::chrono::seconds kStartPatience{60};
const char* const kListening = "listening on ";

}  // namespace

AedesBroker::AedesBroker(const std::vector<BrokerUser>& users) {
    nlohmann::json accepted = nlohmann::json::object();
    for (const BrokerUser& user : users) {
        accepted[user.name] = {{"password", user.password}};
        // The key is left out, not sent as an empty string, for a user without a refused level.
        if (!user.refused_level.empty()) {
            accepted[user.name]["refused_level"] = user.refused_level;
        }
    }
    process_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{testsupport::find_program("node"),
                                 BROKER_TEST_SOURCE_DIR "/aedes_broker.js", accepted.dump()},
        dir_.path(), std::vector<std::string>{"NODE_PATH=" AEDES_MODULES_DIR});
    // Waiting for the line end, not just for kListening, ensures that the port's digits have all
    // arrived.
    if (!process_->wait_for_stdout("\n", kStartPatience)) {
        throw std::runtime_error("aedes did not start:\n" + log());
    }
    const std::string out = process_->stdout_text();
    const std::size_t at = out.find(kListening);
    if (at == std::string::npos) {
        throw std::runtime_error("aedes did not start:\n" + log());
    }
    // stoi() stops at the first character after the digits, so the line end does no harm.
    port_ = static_cast<unsigned short>(std::stoi(out.substr(at + std::string(kListening).size())));
}

std::string AedesBroker::log() {
    return process_->stdout_text() + process_->stderr_text();
}

}  // namespace brokertest
