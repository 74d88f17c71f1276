// The broker side of a scripted world (tests/support/scripted_world.h): it
// keeps everything the controller publishes, with its moment, and hands the
// controller's control handler the requests that a test schedules, at their
// moments, as the client hands them (a payload longer than the largest the
// controller takes is not copied). Always present and connected, on its one
// connection. One thread, as tests/support/scripted_bus.h says.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gate/environment.h"
#include "support/scripted_bus.h"

namespace testsupport {

// One message the controller published.
struct Publication {
    Moment at;
    std::string topic;
    std::string payload;
    bool retained;
};

class RecordingBroker : public gate::BrokerSide {
  public:
    explicit RecordingBroker(const SimulatedTime& time) : time_(time) {}

    // A message with `payload` on the control topic at `at`.
    void deliver(Moment at, std::string payload);
    // The moment of the next message not yet handed over.
    std::optional<Moment> next_delivery() const;
    // Hands the control handler every message due by now, in order.
    void hand_due();

    // The status reports and the retained messages, in order.
    const std::vector<Publication>& published() const { return published_; }

    void start(const std::string& report_topic, const std::string& control_topic,
               ControlHandler handler, std::size_t largest) override;
    void stop() override { handler_ = nullptr; }
    void subscribe_again() override {}  // it keeps no retained message to send again
    void publish_report(const tools::Bytes& payload) override;
    void publish_retained(const std::string& topic, const tools::Bytes& payload) override;
    bool present(gate::Clock::time_point) override { return true; }
    bool connected() override { return true; }
    unsigned long connections() override { return 1; }

  private:
    const SimulatedTime& time_;
    std::multimap<Moment, std::string> deliveries_;
    ControlHandler handler_;
    std::size_t largest_ = 0;
    std::string report_topic_;
    std::vector<Publication> published_;
};

}  // namespace testsupport
