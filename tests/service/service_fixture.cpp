#include "service_fixture.h"

#include <stdexcept>
#include <thread>

namespace servicetest {

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

bool wait_until(const std::function<bool()>& done, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

bool wait_for_occurrences(const std::function<std::string()>& read, const std::string& what,
                          std::size_t count, milliseconds timeout) {
    return wait_until([&] { return count_of(read(), what) >= count; }, timeout);
}

GateSim::GateSim(const testsupport::TempDir& dir, const std::vector<std::string>& extra)
    : path_(dir.file("bus")) {
    std::vector<std::string> argv = {simtest::gate_sim_path(), "--link=" + path_, "--gates=1-3"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<testsupport::ChildProcess>(
        argv, dir.path(), std::vector<std::string>{}, testsupport::ChildInput::kPipe);
    if (!process_->wait_for_stdout("ready on", kPatience)) {
        throw std::runtime_error("gate-sim did not start");
    }
}

RequestFlood::RequestFlood(mqtt_test::Observer& observer, std::vector<std::string> payloads,
                           std::function<std::size_t()> taken, std::size_t ahead)
    : thread_([this, &observer, payloads = std::move(payloads), taken = std::move(taken), ahead] {
          std::size_t known_taken = 0;
          for (std::size_t i = 0; flooding_;) {
              if (taken && i >= known_taken + ahead) {
                  known_taken = taken();
                  if (i >= known_taken + ahead) {
                      std::this_thread::sleep_for(milliseconds(5));
                      continue;
                  }
              }
              observer.publish(kControlTopic, payloads[i % payloads.size()], false, seconds(1));
              ++i;
          }
      }) {}

RequestFlood::~RequestFlood() {
    flooding_ = false;
    thread_.join();
}

nlohmann::json Service::config(const std::string& uart, const nlohmann::json& extra) const {
    nlohmann::json c = {
        {"mqtt_server_ip", "127.0.0.1"},
        {"mqtt_server_port", broker_.port()},
        {"mqtt_server_user", broker_.user()},
        {"mqtt_server_pwd", broker_.password()},
        {"barrier_num_map", {{{"id", 3}}, {{"id", 1}}, {{"id", 2}}}},
        {"self_id", "ctl-9"},
        {"uart", uart},
        {"report_topic", kReportTopic},
        {"control_topic", kControlTopic},
        // No resends by time unless a case asks: the test reads each frame.
        {"response_timeout_ms", 600000},
    };
    if (extra.is_object()) {
        c.update(extra);
    }
    return c;
}

std::string GateSim::tell(const std::string& command) {
    return simtest::tell(*process_, command);
}

std::map<int, int> GateSim::state() {
    return simtest::gate_state(*process_);
}

testsupport::ChildProcess& Service::start(const nlohmann::json& config,
                                          const std::vector<std::string>& args,
                                          const std::vector<std::string>& env,
                                          testsupport::ChildJournal journal) {
    std::vector<std::string> argv = {BARRIER_GATE_BIN, work_.write("config.json", config.dump())};
    argv.insert(argv.end(), args.begin(), args.end());
    service_ = std::make_unique<testsupport::ChildProcess>(argv, work_.path(), env,
                                                           testsupport::ChildInput::kNone, journal);
    return *service_;
}

testing::AssertionResult Service::subscribed(std::size_t count, milliseconds timeout) {
    if (wait_for_occurrences([this] { return service_->stdout_text(); }, mqtt_test::kSubscribed,
                             count, timeout)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "subscription not granted " << count << " times:\n"
                                       << service_->stdout_text();
}

testsupport::ExitResult Service::stop_with(int sig) {
    service_->send_signal(sig);
    const testsupport::ExitResult result = service_->wait_exit(kPatience);
    service_->wait_output_closed(kPatience);
    return result;
}

}  // namespace servicetest
