#include "gate/failsafe.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "gate/config_keys.h"

namespace gate {

namespace {

constexpr double kMinAfterSeconds = 1;
constexpr double kMaxAfterSeconds = 86400;

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

FailsafeOptions read_failsafe_options(const nlohmann::json& config) {
    FailsafeOptions options;
    if (const nlohmann::json* colour = find_set(config, "failsafe_colour")) {
        options.colour = lower_case(colour->get<std::string>());
        if (options.colour != "red" && options.colour != "green" && options.colour != "yellow") {
            throw std::out_of_range("failsafe_colour must be red, green or yellow");
        }
    }
    if (const nlohmann::json* after = find_set(config, "failsafe_after_s")) {
        options.after = std::chrono::seconds(static_cast<long long>(
            number_in_range(*after, "failsafe_after_s", kMinAfterSeconds, kMaxAfterSeconds)));
    }
    return options;
}

FailsafeWatch::FailsafeWatch(Clock::duration after, Clock::time_point start)
    : after_(after), down_since_(start) {}

bool FailsafeWatch::due(Clock::time_point now, bool connected) {
    if (connected) {
        down_ = false;
        fired_ = false;
        return false;
    }
    if (!down_) {
        down_ = true;
        down_since_ = now;
    }
    if (fired_ || now - down_since_ < after_) {
        return false;
    }
    fired_ = true;
    return true;
}

std::optional<FailsafeWatch::Clock::time_point> FailsafeWatch::next_due() const {
    if (!down_ || fired_) {
        return std::nullopt;
    }
    return down_since_ + after_;
}

}  // namespace gate
