// Everything the controller reads from the configuration object, read in one
// place so that the entry point can check it all before the MQTT client
// starts and the controller's constructor reads the same. Pure: any thread.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "gate/bus_options.h"
#include "gate/failsafe.h"

namespace gate {

struct ControllerSettings {
    std::string self_id;        // "self_id"
    std::string uart;           // "uart"
    std::string report_topic;   // "report_topic"
    std::string control_topic;  // "control_topic"
    BusOptions bus;
    FailsafeOptions failsafe;
    // "quiet": leave out the lines that repeat at every report and every good
    // reply.
    bool quiet = false;
    // "gate_status_topic": where each gate's state is published; empty: not.
    std::string gate_status_topic;
    // "health_topic": where the controller's health is published; empty: not.
    std::string health_topic;
    // "resume_colour": a start commands the colour last commanded, kept in
    // the state file, instead of the initial colour.
    bool resume_colour = false;
};

// Reads "self_id", "uart", "report_topic" and "control_topic" in this order
// with the non-constant subscript (a missing key is left behind as null) and
// get<std::string>(), then the optional bus and failsafe keys, "quiet"
// (boolean, default false), "gate_status_topic" and "health_topic" (strings)
// and "resume_colour" (boolean, default false). Throws the JSON
// library's type error 302 at the first required key that is missing or not a
// string (the later ones are not read), and what the optional keys' readers
// throw.
ControllerSettings read_controller_settings(nlohmann::json& config);

}  // namespace gate
