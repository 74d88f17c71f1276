// The programs around a benchmark run: the built barrier-gate as a child
// process with a generated configuration, gate-sim on a pseudo-terminal that
// it links, and the reference subscriber that the latency is held against. Each runs in a temporary
// directory of its own, only on loopback, against a private broker (testsupport::MosquittoBroker),
// and is killed and reaped when its object goes away, so nothing is left running.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/temp_dir.h"

namespace bench {

const char* const kSelfId = "bench-gates";
const char* const kControlTopic = "bench/gates/control";
const char* const kReportTopic = "bench/gates/status";

// The payload of a control request for `colour` addressed to kSelfId.
std::string control_request(const std::string& colour);

// "barrier_num_map" for the gates 1 to `gates`.
nlohmann::json gate_map(int gates);

// gate-sim playing the gates 1 to `gates`, paced at 9600 bit/s, on a
// pseudo-terminal linked at path(). Throws std::runtime_error when it does not
// report ready within 10 s.
class GateSim {
  public:
    explicit GateSim(int gates);
    const std::string& path() const { return path_; }
    testsupport::ChildProcess& process() { return *process_; }

  private:
    testsupport::TempDir dir_;
    std::string path_;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

// barrier-gate (this build's, or `program`) with the gates 1 to `gates` on
// `uart`, the broker's settings (its CA certificate for a broker that speaks
// TLS) and `extra` members on top of the configuration, started in its own
// working directory with `env` ("NAME=value") added to its environment.
class Service {
  public:
    Service(const testsupport::MosquittoBroker& broker, const std::string& uart, int gates,
            const nlohmann::json& extra = nlohmann::json::object(),
            const std::vector<std::string>& env = {}, const std::string& program = "");
    pid_t pid() const { return process_->pid(); }
    // Its working directory, where its state file is.
    const std::string& directory() const { return work_.path(); }
    testsupport::ChildProcess& process() { return *process_; }
    // Ends it with SIGTERM; SIGKILL when it has not ended within 5 s.
    void stop();

  private:
    testsupport::TempDir work_;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

// latency-reference subscribed to `topic` on the broker (over TLS for a
// broker that speaks it), writing its frames to `uart`, started in its own
// working directory.
class ReferenceSubscriber {
  public:
    ReferenceSubscriber(const testsupport::MosquittoBroker& broker, const std::string& topic,
                        const std::string& uart);
    testsupport::ChildProcess& process() { return *process_; }

  private:
    testsupport::TempDir work_;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

// A program of this build, by its target name (BENCH_BIN_DIR).
std::string built_program(const std::string& name);

}  // namespace bench
