#include "gate/bus_options.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(BusOptions, MissingOrNullKeysKeepTheDefaults) {
    for (const char* text : {"{}", R"({"frame_timeout_ms": null, "response_timeout_ms": null,
                                       "max_resends": null, "local_echo": null})"}) {
        const gate::BusOptions o = gate::read_bus_options(nlohmann::json::parse(text));
        EXPECT_EQ(o.frame_timeout, milliseconds(20));
        EXPECT_EQ(o.response_timeout, milliseconds(500));
        EXPECT_EQ(o.max_resends, 2);
        EXPECT_FALSE(o.local_echo);
    }
}

TEST(BusOptions, ReadsEachKey) {
    const gate::BusOptions o = gate::read_bus_options(nlohmann::json::parse(
        R"({"frame_timeout_ms": 60, "response_timeout_ms": 1.5, "max_resends": 0,
            "local_echo": true})"));
    EXPECT_EQ(o.frame_timeout, milliseconds(60));
    EXPECT_EQ(o.response_timeout, nanoseconds(1500000));
    EXPECT_EQ(o.max_resends, 0);
    EXPECT_TRUE(o.local_echo);
}

TEST(BusOptions, RefusesWrongTypesAndValuesOutOfRange) {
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
        {R"({"max_resends": -1})", "max_resends must be from 0 to 1000000"},
    };
    for (const auto& c : cases) {
        try {
            gate::read_bus_options(nlohmann::json::parse(c.config));
            ADD_FAILURE() << "accepted " << c.config;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.what) << c.config;
        }
    }
}

}  // namespace
