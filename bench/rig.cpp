/*
 * Starts the child processes of a run, each in the same way: a constructor assembles the argument
 * list, for the service a configuration file too, and hands it to a ChildProcess that works in the
 * object's own temporary directory. Only the gate simulator is waited for; the constructors of the
 * service and the subscriber return without waiting for a sign of readiness, so a caller has to
 * find out when they obey requests.
 */
#include "bench/rig.h"

#include <signal.h>

#include <stdexcept>

namespace bench {

namespace {
constexpr std::chrono::seconds kPatience{10};
}

std::string control_request(const std::string& colour) {
    return nlohmann::json{{"id", kSelfId}, {"status", colour}}.dump();
}

nlohmann::json gate_map(int gates) {
    nlohmann::json map = nlohmann::json::array();
    // Bus addresses start at 1: 2 gates give [{"id":1},{"id":2}]. With 0 gates the result is still
    // an array, an empty one, because map does not start as null.
    for (int id = 1; id <= gates; ++id) {
        map.push_back({{"id", id}});
    }
    return map;
}

std::string built_program(const std::string& name) {
    return std::string(BENCH_BIN_DIR) + "/" + name;
}

// dir_ is declared before path_, so it exists when the path is formed, and process_ comes last, so
// it is destroyed before the directory.
GateSim::GateSim(int gates) : path_(dir_.file("bus")) {
    process_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{built_program("gate-sim"), "--link=" + path_,
                                 "--gates=1-" + std::to_string(gates), "--baud=9600"},
        dir_.path());
    if (!process_->wait_for_stdout("ready on", kPatience)) {
        throw std::runtime_error("gate-sim did not start: " + process_->stderr_text());
    }
}

Service::Service(const testsupport::MosquittoBroker& broker, const std::string& uart, int gates,
                 const nlohmann::json& extra, const std::vector<std::string>& env,
                 const std::string& program) {
    nlohmann::json config = {
        {"mqtt_server_ip", "127.0.0.1"},
        {"mqtt_server_port", broker.port()},
        {"mqtt_server_user", broker.user()},
        {"mqtt_server_pwd", broker.password()},
        {"barrier_num_map", gate_map(gates)},
        {"self_id", kSelfId},
        {"uart", uart},
        {"report_topic", kReportTopic},
        {"control_topic", kControlTopic},
    };
    if (broker.tls()) {
        config["mqtt_tls_ca_file"] = broker.pki().ca_cert;
    }
    // Merged last, so a member of extra replaces a generated one with the same key.
    config.update(extra);
    const std::string path = work_.write("config.json", config.dump(2));
    process_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{program.empty() ? built_program("barrier-gate") : program, path},
        work_.path(), env);
}

void Service::stop() {
    process_->send_signal(SIGTERM);
    process_->wait_exit(std::chrono::seconds(5));
}

ReferenceSubscriber::ReferenceSubscriber(const testsupport::MosquittoBroker& broker,
                                         const std::string& topic, const std::string& uart) {
    std::vector<std::string> argv{built_program("latency-reference"),
                                  std::to_string(broker.port()),
                                  broker.user(),
                                  broker.password(),
                                  topic,
                                  uart};
    // The seventh entry is what turns TLS on in the subscriber, which tells the two cases apart by
    // argc, 6 or 7.
    if (broker.tls()) {
        argv.push_back(broker.pki().ca_cert);
    }
    process_ = std::make_unique<testsupport::ChildProcess>(argv, work_.path());
}

}  // namespace bench
