// The list of known keys against the start-up's readers: every key is read,
// with the type and in the order the list gives, and the nearest known key
// for a misspelt one.
#include "app/known_keys.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "app/config_loading.h"
#include "app/config_warnings.h"

namespace {

using nlohmann::json;

// Every required key, valid; the optional ones not set.
json required_keys() {
    return json::parse(R"({"mqtt_server_ip": "h", "mqtt_server_port": 1883,
        "mqtt_server_user": "u", "mqtt_server_pwd": "p", "self_id": "c", "uart": "/dev/ttyGATE",
        "report_topic": "r", "control_topic": "c"})");
}

// A value that `key` does not take, and the start of the type error that
// the start-up gives for it.
struct WrongValue {
    json value;
    std::string error;
};
WrongValue wrong_value(const app::KnownKey& key) {
    switch (key.type) {
        case app::KeyType::kString:
            return {json(5), "[json.exception.type_error.302] type must be string"};
        case app::KeyType::kNumber:
            return {json("5"), "[json.exception.type_error.302] type must be number"};
        case app::KeyType::kBoolean:
            return {json(1), "[json.exception.type_error.302] type must be boolean"};
        case app::KeyType::kGateList:
            return {json::parse("[4]"), "[json.exception.type_error.305]"};
    }
    return {};
}

// The type error that reading `config` stops with; empty when it loads.
std::string type_error_of(const json& config) {
    try {
        app::read_service_config(config, "red");
    } catch (const json::type_error& e) {
        return e.what();
    }
    return "";
}

bool starts_with(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

TEST(KnownKeys, NamesEveryKeyThatTheStartUpReadsWithItsType) {
    EXPECT_EQ(type_error_of(required_keys()), "");
    EXPECT_EQ(app::first_mistyped_key(required_keys()), nullptr);
    for (const app::KnownKey& key : app::known_keys()) {
        SCOPED_TRACE(key.name);
        json config = required_keys();
        config[key.name] = wrong_value(key).value;
        EXPECT_TRUE(starts_with(type_error_of(config), wrong_value(key).error))
            << type_error_of(config);
        EXPECT_EQ(app::first_mistyped_key(config), &key);
        config.erase(key.name);
        EXPECT_EQ(type_error_of(config).empty(), !key.required) << type_error_of(config);
        EXPECT_EQ(app::first_mistyped_key(config), key.required ? &key : nullptr);
    }
}

// Two keys of different types given wrong values: the start-up stops at the
// earlier one of the list.
TEST(KnownKeys, ListsTheKeysInTheOrderTheStartUpReadsThem) {
    const auto& keys = app::known_keys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[i].type == keys[j].type) {
                continue;
            }
            json config = required_keys();
            config[keys[i].name] = wrong_value(keys[i]).value;
            config[keys[j].name] = wrong_value(keys[j]).value;
            EXPECT_TRUE(starts_with(type_error_of(config), wrong_value(keys[i]).error))
                << keys[i].name << " before " << keys[j].name;
            EXPECT_EQ(app::first_mistyped_key(config), &keys[i]);
        }
    }
}

TEST(KnownKeys, TakesTheGateListAsTheStartUpReadsIt) {
    const app::KnownKey& gates = *app::find_known_key("barrier_num_map");
    for (const char* value :
         {"null", "[]", R"([{"id": 1}, {"id": 2.5, "x": 0}])", R"({"a": {"id": true}})", "{}"}) {
        EXPECT_TRUE(app::has_its_type(gates, json::parse(value))) << value;
    }
    for (const char* value : {"4", R"("1")", "true", "[null]", "[{}]", R"([{"id": null}])",
                              R"([{"id": 1}, [1]])", R"({"a": 1})"}) {
        EXPECT_FALSE(app::has_its_type(gates, json::parse(value))) << value;
    }
}

TEST(ClosestKnownKey, SuggestsAKeyWithinTwoEditsOrAThirdOfItsLength) {
    const std::string very_long(100000, 'x');
    const struct {
        const char* name;
        const char* closest;  // null: none is near
    } cases[] = {
        {"failsafe_color", "failsafe_colour"},
        {"QUIET", "quiet"},
        {"slef_id", "self_id"},  // two neighbours swapped: one edit
        {"uart_", "uart"},
        {"ua", "uart"},                             // two edits
        {"mqtt_server_passwd", "mqtt_server_pwd"},  // three edits
        {"report_topics", "report_topic"},
        {"gate_status_topics", "gate_status_topic"},
        {"u", nullptr},
        {"gates", nullptr},
        {"timeout_ms", nullptr},
        {"", nullptr},
        {"mqtt_tls_ca", "mqtt_tls_ca_file"},  // five edits, a third of 16
        {very_long.c_str(), nullptr},
    };
    for (const auto& c : cases) {
        const char* closest = app::closest_known_key(c.name);
        EXPECT_STREQ(closest, c.closest) << c.name;
    }
}

}  // namespace
