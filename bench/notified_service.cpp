/*
 * Starts the service with the notification variables in its environment, holds the constructor
 * until READY=1 arrives, and afterwards sorts the received messages into counts by their text.
 */
#include "bench/notified_service.h"

#include <stdexcept>

namespace bench {

namespace {

constexpr std::chrono::seconds kPatience{10};
const char* const kUnitWatchdog = "WATCHDOG_USEC=10000000";
// Topics of its own, apart from those of any other service on the broker.
nlohmann::json own_topics() {
    return {
        {"self_id", "bench-notified"},
        {"control_topic", "bench/notified/control"},
        {"report_topic", "bench/notified/status"},
    };
}

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

}  // namespace

// Members are built in the order the class declares them: directory, socket, gates, service. Each
// needs the ones before it, so reordering the declarations would break this; destruction runs in
// reverse and ends the service first.
NotifiedService::NotifiedService(const testsupport::MosquittoBroker& broker, int gates)
    : socket_(dir_.file("notify")),
      gates_(gates),
      service_(broker, gates_.path(), gates, own_topics(),
               {"NOTIFY_SOCKET=" + socket_.name(), kUnitWatchdog}) {
    if (!socket_.wait_for("READY=1", kPatience)) {
        throw std::runtime_error("the service with a notification socket never said READY=1: " +
                                 service_.process().stderr_text());
    }
}

Notifications NotifiedService::notifications() {
    Notifications counts;
    // READY=1 and WATCHDOG=1 must match whole, STATUS= only at the start; "READY=1" with a second
    // line after it would count as other.
    for (const std::string& message : socket_.take()) {
        if (message == "READY=1") {
            ++counts.ready;
        } else if (message == "WATCHDOG=1") {
            ++counts.watchdog;
        } else if (starts_with(message, "STATUS=")) {
            ++counts.status;
        } else {
            ++counts.other;
        }
    }
    return counts;
}

}  // namespace bench
