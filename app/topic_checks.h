// The checks of the service's own MQTT topics once every key has been read:
// topics that the broker would refuse or that would never match, and two of
// the service's topics that are one. Runs on the process's first thread,
// before anything connects.
#pragma once

#include "app/config_loading.h"

namespace app {

// Throws std::invalid_argument, for main to report after "catch exception: ":
// - "KEY must not be empty" for an empty report_topic or control_topic (an
//   empty availability_topic or gate_status_topic means "not set");
// - "KEY must not contain + or #" and "KEY must not contain a NUL byte" for
//   any of the four that is set, checked in the order control_topic,
//   report_topic, availability_topic, gate_status_topic;
// - "KEY1 and KEY2 name the same topic" for the first two that are equal of
//   control_topic, report_topic, availability_topic (when set) and
//   "gate_status_topic/N" for each gate N of the map (when set), in this
//   order, which is where each gate's state is published.
void check_topics(const ServiceConfig& loaded);

}  // namespace app
