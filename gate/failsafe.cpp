/*
 * Reads the optional failsafe keys and decides when two timers fall due: one measures how long the
 * broker has been away, the other how long no request was accepted. Each reports due once and then
 * stays silent until a new outage or an accepted request re-arms it. The time is passed in by the
 * caller, which can use next_deadline() to learn when to ask again.
 */
#include "gate/failsafe.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "gate/config_keys.h"

namespace gate {

namespace {

constexpr double kMinAfterSeconds = 1;
constexpr double kMaxAfterSeconds = 86400;

}  // namespace

FailsafeOptions read_failsafe_options(const nlohmann::json& config) {
    FailsafeOptions options;
    if (const nlohmann::json* colour = find_set(config, "failsafe_colour")) {
        options.colour = colour_from_text(colour->get<std::string>());
        if (options.colour == Colour::kUnknown) {
            throw std::out_of_range("failsafe_colour must be red, green or yellow");
        }
    }
    if (const nlohmann::json* after = find_set(config, "failsafe_after_s")) {
        // The range is checked before truncation to whole seconds: 1.9 becomes 1, while 0.5 and
        // 86400.5 are refused.
        options.after = std::chrono::seconds(static_cast<long long>(
            number_in_range(*after, "failsafe_after_s", kMinAfterSeconds, kMaxAfterSeconds)));
    }
    if (const nlohmann::json* silence = find_set(config, "failsafe_after_silence_s")) {
        options.after_silence = std::chrono::seconds(static_cast<long long>(number_in_range(
            *silence, "failsafe_after_silence_s", kMinAfterSeconds, kMaxAfterSeconds)));
    }
    return options;
}

OutageWatch::OutageWatch(Clock::duration after, Clock::time_point start)
    : after_(after), outage_since_(start) {}

bool OutageWatch::due(Clock::time_point now, bool present) {
    track(now, present);
    if (present || !outage_ || fired_ || now - outage_since_ < after_) {
        return false;
    }
    fired_ = true;
    return true;
}

void OutageWatch::track(Clock::time_point now, bool present) {
    if (!present) {
        present_ = false;
        if (!outage_) {
            outage_ = true;
            outage_since_ = now;
            fired_ = false;
        }
        return;
    }
    if (!present_) {
        present_ = true;
        present_since_ = now;
    }
    // A return shorter than kOutageEnd does not restart the count: with after_ at 60 s, lost at 0,
    // back briefly at 20 and lost again, the failsafe is still due at 60.
    if (outage_ && now - present_since_ >= kOutageEnd) {
        outage_ = false;
    }
}

std::optional<OutageWatch::Clock::time_point> OutageWatch::next_deadline() const {
    if (!outage_) {
        return std::nullopt;
    }
    // While the broker is back, the next event is the end of the outage, whether or not the
    // failsafe has fired.
    if (present_) {
        return present_since_ + kOutageEnd;
    }
    if (fired_) {
        return std::nullopt;
    }
    return outage_since_ + after_;
}

SilenceWatch::SilenceWatch(Clock::duration after, Clock::time_point start)
    : after_(after), since_(start) {}

void SilenceWatch::accepted(Clock::time_point now) {
    since_ = now;
    fired_ = false;
}

bool SilenceWatch::due(Clock::time_point now) {
    if (fired_ || now - since_ < after_) {
        return false;
    }
    fired_ = true;
    return true;
}

std::optional<SilenceWatch::Clock::time_point> SilenceWatch::next_deadline() const {
    if (fired_) {
        return std::nullopt;
    }
    return since_ + after_;
}

}  // namespace gate
