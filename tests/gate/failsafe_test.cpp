#include "gate/failsafe.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = gate::OutageWatch::Clock;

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
        EXPECT_EQ(o.colour ? gate::colour_text(*o.colour) : "", c.colour) << c.config;
        EXPECT_EQ(o.after, seconds(c.after)) << c.config;
        EXPECT_FALSE(o.after_silence) << c.config;
    }
    for (const auto& [config, silence] : std::vector<std::pair<const char*, long long>>{
             {R"({"failsafe_after_silence_s": 1})", 1},
             {R"({"failsafe_after_silence_s": 2.5})", 2}}) {
        const gate::FailsafeOptions o = gate::read_failsafe_options(nlohmann::json::parse(config));
        ASSERT_TRUE(o.after_silence) << config;
        EXPECT_EQ(*o.after_silence, seconds(silence)) << config;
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
        {R"({"failsafe_after_silence_s": 0})", "failsafe_after_silence_s must be from 1 to 86400"},
        {R"({"failsafe_after_silence_s": "5"})",
         "[json.exception.type_error.302] type must be number, but is string"},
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
// present then, and whether the failsafe colour was due at that pass.
struct Pass {
    milliseconds at;
    bool present;
    bool due;
};

void expect_passes(const std::vector<Pass>& passes) {
    const Clock::time_point start{};
    gate::OutageWatch watch(seconds(2), start);
    for (const Pass& pass : passes) {
        EXPECT_EQ(watch.due(start + pass.at, pass.present), pass.due)
            << "at " << pass.at.count() << " ms, present " << pass.present;
    }
}

TEST(OutageWatch, CountsFromTheStartWhenTheBrokerNeverCameUp) {
    expect_passes({{milliseconds(0), false, false},
                   {milliseconds(1999), false, false},
                   {milliseconds(2000), false, true},
                   {milliseconds(2001), false, false},
                   {milliseconds(9000), false, false}});
}

TEST(OutageWatch, ABrokerPresentFromTheStartIsNeverLost) {
    expect_passes({{milliseconds(0), false, false},
                   {milliseconds(50), true, false},
                   {milliseconds(2000), true, false},
                   {milliseconds(99000), true, false}});
}

TEST(OutageWatch, AnOutageEndsOnlyAfterTenSecondsOfUnbrokenPresence) {
    expect_passes({// Present at once, but the start's outage goes on: gone again
                   // after 2 s, the failsafe is due at once.
                   {milliseconds(0), true, false},
                   {milliseconds(5000), false, true},
                   {milliseconds(5001), false, false},
                   // Back for 10 s: that outage is over ...
                   {milliseconds(6000), true, false},
                   {milliseconds(16000), true, false},
                   // ... and the next one is counted from its own first pass.
                   {milliseconds(16001), false, false},
                   {milliseconds(18000), false, false},
                   {milliseconds(18001), false, true},
                   {milliseconds(19000), false, false}});
}

TEST(OutageWatch, AConnectionThatComesAndGoesNeverEndsTheOutage) {
    expect_passes({{milliseconds(0), true, false},
                   {milliseconds(10000), true, false},  // the start's outage ends
                   {milliseconds(10001), false, false},
                   {milliseconds(11000), true, false},
                   // Present again when the outage has lasted 2 s: nothing ...
                   {milliseconds(12001), true, false},
                   // ... until it goes again, 9.999 s after it came back.
                   {milliseconds(20999), false, true},
                   {milliseconds(21000), true, false},
                   // Once per outage.
                   {milliseconds(22000), false, false},
                   {milliseconds(22001), true, false},
                   {milliseconds(32000), true, false},
                   {milliseconds(32001), true, false},  // 10 s since 22.001 s: over
                   {milliseconds(32002), false, false},
                   {milliseconds(34002), false, true}});
}

// What a loop that sleeps until the next deadline must not sleep past: the
// failsafe's moment while the broker is away, the outage's end while it is
// present.
TEST(OutageWatch, NamesTheMomentOfTheFailsafeAndTheEndOfTheOutage) {
    const Clock::time_point start{};
    gate::OutageWatch watch(seconds(2), start);
    const auto next = [&watch]() {
        const auto deadline = watch.next_deadline();
        return deadline ? std::chrono::duration_cast<milliseconds>(*deadline - Clock::time_point{})
                        : milliseconds(-1);
    };
    const milliseconds kNone(-1);
    EXPECT_EQ(next(), milliseconds(2000));
    watch.due(start + milliseconds(0), true);
    EXPECT_EQ(next(), milliseconds(10000));
    watch.due(start + milliseconds(10000), true);
    EXPECT_EQ(next(), kNone);
    watch.due(start + milliseconds(10001), false);
    EXPECT_EQ(next(), milliseconds(12001));
    EXPECT_TRUE(watch.due(start + milliseconds(12001), false));
    EXPECT_EQ(next(), kNone);
    watch.due(start + milliseconds(13000), true);
    EXPECT_EQ(next(), milliseconds(23000));
}

// Passes of the loop with the requests accepted before each, and whether the
// silence's failsafe was due then: once per silence, counted from the start
// and from each accepted request.
TEST(SilenceWatch, IsDueOncePerSilence) {
    const struct {
        milliseconds at;
        bool accepted;  // a request accepted just before this pass
        bool due;
    } passes[] = {
        {milliseconds(0), false, false},     {milliseconds(2999), false, false},
        {milliseconds(3000), false, true},   {milliseconds(9000), false, false},
        {milliseconds(10000), true, false},  {milliseconds(12000), true, false},
        {milliseconds(14999), false, false}, {milliseconds(15000), false, true},
        {milliseconds(15001), false, false},
    };
    const Clock::time_point start{};
    gate::SilenceWatch watch(seconds(3), start);
    for (const auto& pass : passes) {
        if (pass.accepted) {
            watch.accepted(start + pass.at);
        }
        EXPECT_EQ(watch.due(start + pass.at), pass.due) << "at " << pass.at.count() << " ms";
    }
    EXPECT_FALSE(watch.next_deadline());
    watch.accepted(start + seconds(20));
    EXPECT_EQ(watch.next_deadline(), start + seconds(23));
}

}  // namespace