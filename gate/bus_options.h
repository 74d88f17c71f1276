// The controller's optional bus settings: reply framing, response time-out,
// resends and local echo, read from the configuration after its required keys.
#pragma once

#include <chrono>

#include <nlohmann/json_fwd.hpp>

namespace gate {

struct BusOptions {
    // Silence after which gathered bytes are a reply whatever they hold.
    std::chrono::nanoseconds frame_timeout = std::chrono::milliseconds(20);
    // Wait for a reply to the command in flight before it is sent again.
    std::chrono::nanoseconds response_timeout = std::chrono::milliseconds(500);
    // Time-out resends of one command before its gate is skipped.
    int max_resends = 2;
    // The adapter echoes every frame sent (2-wire RS-485): drop the echo.
    bool local_echo = false;
};

// Reads "frame_timeout_ms", "response_timeout_ms" (numbers of milliseconds, at
// least 1), "max_resends" (a number, at least 0) and "local_echo" (boolean);
// a missing key or null keeps the default. Throws the JSON library's type
// error for a wrong type, and std::out_of_range, naming the key and its range,
// for a value outside it.
BusOptions read_bus_options(const nlohmann::json& config);

}  // namespace gate
