/*
 * Hands scheduled messages to the handler given to start() and records publications, both by the
 * simulated time; a due message waits until hand_due() is called.
 */
#include "support/recording_broker.h"

#include <utility>

namespace testsupport {

// Messages for the same moment keep the order they were given in, as a multimap inserts an equal
// key after the others.
void RecordingBroker::deliver(Moment at, std::string payload) {
    deliveries_.emplace(at, std::move(payload));
}

std::optional<Moment> RecordingBroker::next_delivery() const {
    if (deliveries_.empty()) {
        return std::nullopt;
    }
    return deliveries_.begin()->first;
}

void RecordingBroker::hand_due() {
    while (!deliveries_.empty() && deliveries_.begin()->first <= time_.now()) {
        // Taken out of the queue before the handler runs, so the handler may itself call
        // deliver(); with no handler the message is dropped.
        const std::string text = std::move(deliveries_.begin()->second);
        deliveries_.erase(deliveries_.begin());
        if (!handler_) {
            continue;
        }
        gate::ControlMessage message;
        // The full length, even when the payload is not copied: with largest_ 10, an 11-byte text
        // gives length 11.
        message.length = text.size();
        if (text.size() <= largest_) {
            message.payload.assign(text.begin(), text.end());
        }
        handler_(message);
    }
}

void RecordingBroker::start(const std::string& report_topic, const std::string&,
                            ControlHandler handler, std::size_t largest) {
    report_topic_ = report_topic;
    handler_ = std::move(handler);
    largest_ = largest;
}

void RecordingBroker::publish_report(const tools::Bytes& payload) {
    published_.push_back(
        {time_.now(), report_topic_, std::string(payload.begin(), payload.end()), false});
}

void RecordingBroker::publish_retained(const std::string& topic, const tools::Bytes& payload) {
    published_.push_back({time_.now(), topic, std::string(payload.begin(), payload.end()), true});
}

}  // namespace testsupport
