/*
 * Default behaviour for subscribers: a flagged message is passed on without its flags to
 * on_message_arrival(), which ignores it unless overridden.
 */
#include "mqtt_dataio/publisher.h"
#include "mqtt_dataio/subscriber.h"

#include <limits>

namespace mqtt_dataio {

subscriber_basic::~subscriber_basic() = default;

void subscriber_basic::on_message_arrival(const std::vector<unsigned char>&) {}

void subscriber_basic::on_flagged_message_arrival(const std::vector<unsigned char>& payload,
                                                  const message_flags&) {
    on_message_arrival(payload);
}

// client::dispatch() delivers a longer payload as empty; this default lets any length through.
std::size_t subscriber_basic::largest_payload() const {
    return std::numeric_limits<std::size_t>::max();
}

publisher_basic::~publisher_basic() = default;

}  // namespace mqtt_dataio
