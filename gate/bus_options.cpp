/*
 * Builds a BusOptions out of the JSON configuration, starting from the defaults in its member
 * initialisers and replacing only the settings whose key is set. Each reader looks its key up with
 * find_set and returns the fallback on null; otherwise a number goes through number_in_range with
 * the limits below, and a flag through get<bool>. No state is kept between calls, and an exception
 * from one key leaves the caller with no options at all instead of half of them.
 */
#include "gate/bus_options.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "gate/config_keys.h"

namespace gate {

namespace {

constexpr double kMinTimeoutMs = 1;
constexpr double kMaxTimeoutMs = 3.6e6;
constexpr double kMaxCount = 1e6;
constexpr double kMaxRefreshSeconds = 86400;

// A number of milliseconds from `least` to an hour; none when not set.
std::optional<std::chrono::nanoseconds> read_milliseconds(const nlohmann::json& config,
                                                          const char* key, double least) {
    const nlohmann::json* value = find_set(config, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    const double ms = number_in_range(*value, key, least, kMaxTimeoutMs, "milliseconds");
    // The detour through a duration of double keeps fractions of a millisecond: 1.5 becomes
    // 1500000 ns. The largest value, an hour, is 3.6e12 ns and fits the 64-bit count.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(ms));
}

std::chrono::nanoseconds read_timeout(const nlohmann::json& config, const char* key,
                                      std::chrono::nanoseconds fallback) {
    // The least value is 1 here, so a time-out of zero cannot be configured; only the late-reply
    // window, read directly, may be 0.
    return read_milliseconds(config, key, kMinTimeoutMs).value_or(fallback);
}

int read_count(const nlohmann::json& config, const char* key, int fallback) {
    const nlohmann::json* value = find_set(config, key);
    if (value == nullptr) {
        return fallback;
    }
    // The limit of 1000000 keeps the cast within the range of int.
    return static_cast<int>(number_in_range(*value, key, 0, kMaxCount));
}

bool read_flag(const nlohmann::json& config, const char* key, bool fallback) {
    const nlohmann::json* value = find_set(config, key);
    // No conversion from numbers or text: 1 or "true" makes get<bool> throw the library's type
    // error.
    return value == nullptr ? fallback : value->get<bool>();
}

Clock::duration read_refresh(const nlohmann::json& config, Clock::duration fallback) {
    const nlohmann::json* value = find_set(config, "refresh_s");
    if (value == nullptr) {
        return fallback;
    }
    return std::chrono::seconds(
        static_cast<long long>(number_in_range(*value, "refresh_s", 0, kMaxRefreshSeconds)));
}

}  // namespace

BusOptions read_bus_options(const nlohmann::json& config) {
    BusOptions options;
    // A reference, so that the assignments below land in the object returned.
    ExchangeLimits& exchange = options.exchange;
    options.frame_timeout = read_timeout(config, "frame_timeout_ms", options.frame_timeout);
    exchange.response_timeout =
        read_timeout(config, "response_timeout_ms", exchange.response_timeout);
    // Not set: the response time-out in force.
    exchange.late_reply = read_milliseconds(config, "late_reply_ms", 0);
    exchange.max_resends = read_count(config, "max_resends", exchange.max_resends);
    exchange.max_refusals = read_count(config, "max_refusals", exchange.max_refusals);
    exchange.check_reply_address =
        read_flag(config, "check_reply_address", exchange.check_reply_address);
    exchange.refresh_interval = read_refresh(config, exchange.refresh_interval);
    options.local_echo = read_flag(config, "local_echo", options.local_echo);
    return options;
}

}  // namespace gate
