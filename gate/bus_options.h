// The controller's optional bus settings: reply framing, the limits of each
// exchange, refresh sweeps and local echo, read from the configuration after
// its required keys. Pure: any thread.
#pragma once

#include <chrono>

#include <nlohmann/json_fwd.hpp>

#include "gate/command_queue.h"

namespace gate {

struct BusOptions {
    // Silence after which gathered bytes are a reply whatever they hold.
    std::chrono::nanoseconds frame_timeout = std::chrono::milliseconds(20);
    // The adapter echoes every frame sent (2-wire RS-485): drop the echo.
    bool local_echo = false;
    // Response time-out, resends, refusals, the reply address check and the
    // refresh interval.
    ExchangeLimits exchange;
};

// Reads "frame_timeout_ms", "response_timeout_ms" (numbers of milliseconds,
// from 1 to 3600000), "late_reply_ms" (milliseconds from 0 to 3600000; not
// set: the response time-out), "max_resends" and "max_refusals" (numbers from 0 to
// 1000000), "refresh_s" (a number of seconds from 0 to 86400, 0: no refresh),
// "local_echo" and "check_reply_address" (booleans); a missing key or null
// keeps the default. Throws the JSON library's type error for a wrong type,
// and std::out_of_range, naming the key and its range, for a value outside it.
BusOptions read_bus_options(const nlohmann::json& config);

}  // namespace gate
