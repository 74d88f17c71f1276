/*
 * Puts a real controller on the slave side of a pseudo-terminal, so that a test can play the gates
 * on the master side. build fills config_ and controller_, run_loop hands that controller to
 * loop_, and stop_loop ends and joins the thread. The destructor stops it again for tests that
 * left it running.
 */
#include "controller_fixture.h"

#include <unistd.h>

namespace controllertest {

nlohmann::json controller_config(const std::string& bus, const nlohmann::json& extra) {
    nlohmann::json config = {
        {"self_id", kSelfId},
        {"uart", bus},
        {"report_topic", "test/ctl-1/status"},
        {"control_topic", "test/ctl-1/control"},
        {"response_timeout_ms", 60000},
    };
    // An omitted `extra` is a json null, which update would reject by throwing. A key present in
    // both takes its value from `extra`: {"response_timeout_ms", 200} replaces 60000.
    if (extra.is_object()) {
        config.update(extra);
    }
    return config;
}

std::map<int, std::string> gates(std::initializer_list<int> addresses) {
    std::map<int, std::string> map;
    for (int address : addresses) {
        map.emplace(address, std::to_string(address));
    }
    return map;
}

void expect_lines(testsupport::FdTap& tap, const std::string& text, std::size_t count) {
    if (count > 0) {
        EXPECT_TRUE(tap.wait_for(text, count, kPatience)) << text;
    }
    EXPECT_EQ(tap.count(text), count) << text;
}

ControllerOnABus::ControllerOnABus() : out_(1), err_(2) {
    if (::chdir(work_.path().c_str()) != 0) {
        ADD_FAILURE() << "cannot work in " << work_.path();
    }
}

ControllerOnABus::~ControllerOnABus() {
    // The loop is joined first: stop_loop needs controller_, and destroying a joinable thread ends
    // the process.
    stop_loop();
    controller_.reset();
}

void ControllerOnABus::build(const std::map<int, std::string>& gates, const char* colour,
                             const nlohmann::json& extra) {
    config_ = controller_config(bus_.slave_path(), extra);
    controller_ = colour == nullptr ? std::make_shared<BarrierGateControl>(config_, gates)
                                    : std::make_shared<BarrierGateControl>(config_, gates, colour);
}

void ControllerOnABus::run_loop() {
    // The thread's own shared pointer keeps the controller alive until exec returns.
    loop_ = std::thread([controller = controller_] { controller->exec(); });
}

void ControllerOnABus::start(const std::map<int, std::string>& gates, const char* colour,
                             const nlohmann::json& extra) {
    build(gates, colour, extra);
    run_loop();
}

void ControllerOnABus::stop_loop() {
    if (loop_.joinable()) {
        controller_->stop();
        loop_.join();
    }
}

}  // namespace controllertest
