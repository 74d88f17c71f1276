#include "mqtt_dataio/publisher.h"
#include "mqtt_dataio/subscriber.h"

namespace mqtt_dataio {

subscriber_basic::~subscriber_basic() = default;

void subscriber_basic::on_message_arrival(const std::vector<unsigned char>&) {}

publisher_basic::~publisher_basic() = default;

}  // namespace mqtt_dataio
