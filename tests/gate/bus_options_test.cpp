/*
 * Checks how a JSON configuration becomes the bus options: which values stand when a key is absent
 * or null, how each key's number is turned into a duration, count or flag, and which exception
 * text refuses a bad one. Each case parses a literal document and passes it to read_bus_options,
 * so no port or clock is involved and the cases share no state. The expected defaults and messages
 * are written out here, so changing one in the reader means changing it here too.
 */
#include "gate/bus_options.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(BusOptions, MissingOrNullKeysKeepTheDefaults) {
    for (const char* text : {"{}", R"({"frame_timeout_ms": null, "response_timeout_ms": null,
                                       "max_resends": null, "local_echo": null,
                                       "max_refusals": null, "check_reply_address": null,
                                       "refresh_s": null, "late_reply_ms": null})"}) {
        const gate::BusOptions o = gate::read_bus_options(nlohmann::json::parse(text));
        EXPECT_EQ(o.frame_timeout, milliseconds(20));
        EXPECT_EQ(o.exchange.response_timeout, milliseconds(500));
        EXPECT_EQ(o.exchange.max_resends, 2);
        EXPECT_EQ(o.exchange.max_refusals, 50);
        EXPECT_TRUE(o.exchange.check_reply_address);
        EXPECT_EQ(o.exchange.refresh_interval, nanoseconds(0));
        // With late_reply_ms null the window is not a constant of its own: it equals the response
        // time-out, here the default 500 ms.
        EXPECT_EQ(o.exchange.late_reply_window(), milliseconds(500));
        EXPECT_FALSE(o.local_echo);
    }
    // Not set, the late-reply window is the response time-out in force.
    const gate::BusOptions timed =
        gate::read_bus_options(nlohmann::json::parse(R"({"response_timeout_ms": 80})"));
    EXPECT_EQ(timed.exchange.late_reply_window(), milliseconds(80));
}

TEST(BusOptions, ReadsEachKey) {
    const gate::BusOptions o = gate::read_bus_options(nlohmann::json::parse(
        R"({"frame_timeout_ms": 60, "response_timeout_ms": 1.5, "max_resends": 0,
            "local_echo": true, "max_refusals": 5, "check_reply_address": false,
            "refresh_s": 30, "late_reply_ms": 0})"));
    EXPECT_EQ(o.frame_timeout, milliseconds(60));
    // The fraction survives: 1.5 ms is 1500000 ns, which a conversion through whole milliseconds
    // would cut to 1 ms.
    EXPECT_EQ(o.exchange.response_timeout, nanoseconds(1500000));
    EXPECT_EQ(o.exchange.max_resends, 0);
    EXPECT_EQ(o.exchange.max_refusals, 5);
    EXPECT_FALSE(o.exchange.check_reply_address);
    EXPECT_EQ(o.exchange.refresh_interval, std::chrono::seconds(30));
    // An explicit 0 counts as set and gives no window; it must not fall back to the 1.5 ms
    // response time-out as null would.
    EXPECT_EQ(o.exchange.late_reply_window(), nanoseconds(0));
    EXPECT_TRUE(o.local_echo);
}

TEST(BusOptions, RefusesWrongTypesAndValuesOutOfRange) {
    // Each document holds one bad key, so the message can only come from that key. Type errors
    // carry the JSON library's text, range errors name the key and its bounds. The 1e300 case
    // needs the range checked before the conversion to a duration, whose integer count could not
    // hold it.
    const struct {
        const char* config;
        const char* what;
    } cases[] = {
        {R"({"frame_timeout_ms": "20"})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"local_echo": 1})",
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {R"({"max_resends": [2]})",
         "[json.exception.type_error.302] type must be number, but is array"},
        {R"({"frame_timeout_ms": 0.5})",
         "frame_timeout_ms must be from 1 to 3600000 (milliseconds)"},
        {R"({"response_timeout_ms": 0})",
         "response_timeout_ms must be from 1 to 3600000 (milliseconds)"},
        {R"({"response_timeout_ms": 1e300})",
         "response_timeout_ms must be from 1 to 3600000 (milliseconds)"},
        {R"({"late_reply_ms": -1})", "late_reply_ms must be from 0 to 3600000 (milliseconds)"},
        {R"({"late_reply_ms": 3600001})", "late_reply_ms must be from 0 to 3600000 (milliseconds)"},
        {R"({"max_resends": -1})", "max_resends must be from 0 to 1000000"},
        {R"({"max_refusals": 1000001})", "max_refusals must be from 0 to 1000000"},
        {R"({"max_refusals": "5"})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"check_reply_address": 1})",
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {R"({"refresh_s": -1})", "refresh_s must be from 0 to 86400"},
        {R"({"refresh_s": 86401})", "refresh_s must be from 0 to 86400"},
    };
    for (const auto& c : cases) {
        try {
            gate::read_bus_options(nlohmann::json::parse(c.config));
            // Reached only when nothing was thrown; it records the failure without ending the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << c.config;
        } catch (const std::exception& e) {
            // Compares the characters of the whole message; EXPECT_EQ on two C strings would
            // compare their addresses.
            EXPECT_STREQ(e.what(), c.what) << c.config;
        }
    }
}

}  // namespace
