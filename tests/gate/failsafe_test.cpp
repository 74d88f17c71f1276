#include "gate/failsafe.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = gate::FailsafeWatch::Clock;

TEST(FailsafeOptions, ReadsTheColourInAnyCaseAndTheDelay) {
    const struct {
        const char* config;
        const char* colour;
        long long after;
    } cases[] = {
        {"{}", "", 60},
        {R"({"failsafe_colour": null, "failsafe_after_s": null})", "", 60},
        {R"({"failsafe_colour": "YELLOW"})", "yellow", 60},
        {R"({"failsafe_colour": "Red", "failsafe_after_s": 1})", "red", 1},
        {R"({"failsafe_colour": "green", "failsafe_after_s": 86400})", "green", 86400},
        {R"({"failsafe_after_s": 2.5})", "", 2},
    };
    for (const auto& c : cases) {
        const gate::FailsafeOptions o =
            gate::read_failsafe_options(nlohmann::json::parse(c.config));
        EXPECT_EQ(o.colour, c.colour) << c.config;
        EXPECT_EQ(o.after, seconds(c.after)) << c.config;
    }
}

TEST(FailsafeOptions, RefusesWrongTypesAndValuesOutOfRange) {
    const struct {
        const char* config;
        const char* what;
    } cases[] = {
        {R"({"failsafe_colour": 3})",
         "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"failsafe_colour": "off"})", "failsafe_colour must be red, green or yellow"},
        {R"({"failsafe_colour": " red"})", "failsafe_colour must be red, green or yellow"},
        {R"({"failsafe_after_s": "60"})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"failsafe_after_s": 0.5})", "failsafe_after_s must be from 1 to 86400"},
        {R"({"failsafe_after_s": 86401})", "failsafe_after_s must be from 1 to 86400"},
        {R"({"failsafe_after_s": 86400.5})", "failsafe_after_s must be from 1 to 86400"},
    };
    for (const auto& c : cases) {
        try {
            gate::read_failsafe_options(nlohmann::json::parse(c.config));
            ADD_FAILURE() << "accepted " << c.config;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.what) << c.config;
        }
    }
}

// Passes of the loop: the time since the start and whether the broker was
// connected then, and whether the failsafe colour was due at that pass.
struct Pass {
    milliseconds at;
    bool connected;
    bool due;
};

void expect_passes(const std::vector<Pass>& passes) {
    const Clock::time_point start{};
    gate::FailsafeWatch watch(seconds(2), start);
    for (const Pass& pass : passes) {
        EXPECT_EQ(watch.due(start + pass.at, pass.connected), pass.due)
            << "at " << pass.at.count() << " ms, connected " << pass.connected;
    }
}

TEST(FailsafeWatch, CountsFromTheStartWhenTheBrokerNeverCameUp) {
    expect_passes({{milliseconds(0), false, false},
                   {milliseconds(1999), false, false},
                   {milliseconds(2000), false, true},
                   {milliseconds(2001), false, false},
                   {milliseconds(9000), false, false}});
}

TEST(FailsafeWatch, ComesOncePerOutageCountedFromItsFirstPass) {
    expect_passes({{milliseconds(0), true, false},
                   {milliseconds(5000), true, false},
                   {milliseconds(5001), false, false},
                   {milliseconds(7000), false, false},
                   {milliseconds(7001), false, true},
                   {milliseconds(8000), false, false},
                   // Reconnecting changes nothing by itself ...
                   {milliseconds(8001), true, false},
                   // ... and a short outage is no outage.
                   {milliseconds(8002), false, false},
                   {milliseconds(9000), true, false},
                   {milliseconds(9001), false, false},
                   {milliseconds(11001), false, true}});
}

}  // namespace
