// The list of known keys against the start-up's readers: every key is read,
// with the type, range and default and in the order the list gives; every
// name of the sources that the start-up reads is listed; and the nearest
// known key for a misspelt one.
#include "app/known_keys.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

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

// Everything that the start-up hands on but the document itself, as text:
// two loadings with the same text run the service alike.
std::string loaded_text(const app::ServiceConfig& c) {
    const gate::ControllerSettings& s = c.controller;
    const gate::ExchangeLimits& x = s.bus.exchange;
    std::ostringstream text;
    text << c.mqtt_ip << '|' << c.mqtt_port << '|' << c.mqtt_user << '|' << c.mqtt_pwd << '|'
         << c.tls.ca_file << '|' << c.tls.cert_file << '|' << c.tls.key_file << '|'
         << c.availability_topic << '|' << c.client_id << '|' << c.subscribe_qos << '|' << s.self_id
         << '|' << s.uart << '|' << s.report_topic << '|' << s.control_topic << '|'
         << s.bus.frame_timeout.count() << '|' << s.bus.local_echo << '|'
         << x.response_timeout.count() << '|' << x.max_resends << '|' << x.max_refusals << '|'
         << x.check_reply_address << '|' << x.refresh_interval.count() << '|'
         << (s.failsafe.colour ? static_cast<int>(*s.failsafe.colour) : -1) << '|'
         << s.failsafe.after.count() << '|' << s.quiet << '|' << s.gate_status_topic << '|'
         << s.resume_colour << '|' << c.init_light;
    for (const auto& gate : c.barrier_map) {
        text << "|gate " << gate.first << '=' << gate.second;
    }
    for (const int id : c.repeated_gate_ids) {
        text << "|again " << id;
    }
    return text.str();
}

// What the start-up makes of `config`: its loaded text, or what it throws
// after "refused: ".
std::string outcome_of(const json& config) {
    try {
        return loaded_text(app::read_service_config(config, "red"));
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

// Whether reading `config` stops at a value out of its range.
bool out_of_range(const json& config) {
    try {
        app::read_service_config(config, "red");
    } catch (const std::out_of_range&) {
        return true;
    } catch (const std::exception&) {
    }
    return false;
}

json required_keys_and(const app::KnownKey& key, const json& value) {
    json config = required_keys();
    config[key.name] = value;
    return config;
}

// The bounds of a range written "from 1 to 65535", "0 or 1" or "ids from 1
// to 247"; none for any other.
std::optional<std::pair<long long, long long>> bounds_of(const app::KnownKey& key) {
    std::istringstream words(key.range);
    std::string word;
    words >> word;
    if (word == "ids") {
        words >> word;
    }
    if (word == "from") {
        words >> word;
    }
    const std::string low = word;
    std::string joint;
    std::string high;
    std::string rest;
    words >> joint >> high;
    const auto digits = [](const std::string& text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(low) || (joint != "to" && joint != "or") || !digits(high) || (words >> rest)) {
        return std::nullopt;
    }
    return std::make_pair(std::stoll(low), std::stoll(high));
}

// `number` as `key` takes it: the number itself, or for the gate list one
// gate of that id.
json value_of(const app::KnownKey& key, long long number) {
    if (key.type == app::KeyType::kGateList) {
        return json::parse(R"([{"id": )" + std::to_string(number) + "}]");
    }
    return json(number);
}

// The word-like string literals of `text`: "name" with a lower-case letter
// first, then lower-case letters, digits and underscores.
void add_literal_names(const std::string& text, std::set<std::string>& names) {
    const auto is_head = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto is_tail = [&](char c) { return is_head(c) || (c >= '0' && c <= '9') || c == '_'; };
    for (std::size_t open = text.find('"'); open != std::string::npos;
         open = text.find('"', open + 1)) {
        std::size_t end = open + 1;
        if (end >= text.size() || !is_head(text[end])) {
            continue;
        }
        while (end < text.size() && is_tail(text[end])) {
            ++end;
        }
        if (end < text.size() && text[end] == '"') {
            names.insert(text.substr(open + 1, end - open - 1));
            open = end;  // its closing quote opens nothing
        }
    }
}

// Every word-like string literal in the sources of the service (a name made
// at run time escapes it): what the start-up may read as a key.
std::set<std::string> names_in_sources() {
    std::set<std::string> names;
    for (const char* part : {"app", "gate", "mqtt_dataio", "uart", "tools"}) {
        const std::filesystem::path dir = std::filesystem::path(BARRIER_GATE_SOURCE_DIR) / part;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") {
                continue;
            }
            std::ifstream file(entry.path());
            const std::string text{std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>()};
            add_literal_names(text, names);
        }
    }
    return names;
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

// A name of the sources that is no known key, set to a number or to a
// string, changes nothing of what the start-up loads: it is not read.
TEST(KnownKeys, ListsEveryNameOfTheSourcesThatTheStartUpReads) {
    const std::set<std::string> names = names_in_sources();
    for (const app::KnownKey& key : app::known_keys()) {
        EXPECT_EQ(names.count(key.name), 1U) << key.name << " is in no source";
    }
    const std::string baseline = outcome_of(required_keys());
    for (const std::string& name : names) {
        if (app::find_known_key(name) != nullptr) {
            continue;
        }
        for (const json& value : {json(5), json("5")}) {
            json config = required_keys();
            config[name] = value;
            EXPECT_EQ(outcome_of(config), baseline)
                << "the start-up reads " << name << ", which is no known key";
        }
    }
}

TEST(KnownKeys, GivesTheRangesThatTheStartUpChecks) {
    for (const app::KnownKey& key : app::known_keys()) {
        if (key.type != app::KeyType::kNumber && key.type != app::KeyType::kGateList) {
            continue;
        }
        SCOPED_TRACE(key.name);
        const auto bounds = bounds_of(key);
        ASSERT_TRUE(bounds.has_value()) << "range \"" << key.range << "\"";
        for (const long long inside : {bounds->first, bounds->second}) {
            EXPECT_EQ(outcome_of(required_keys_and(key, value_of(key, inside))).rfind("refused", 0),
                      std::string::npos)
                << inside;
        }
        for (const long long outside : {bounds->first - 1, bounds->second + 1}) {
            EXPECT_TRUE(out_of_range(required_keys_and(key, value_of(key, outside)))) << outside;
        }
    }
}

// The fallback loads as the key left out does, and another value of its
// range loads otherwise (so that the comparison sees the key).
TEST(KnownKeys, GivesTheDefaultsThatTheStartUpTakes) {
    const std::string baseline = outcome_of(required_keys());
    for (const app::KnownKey& key : app::known_keys()) {
        if (key.fallback == nullptr) {
            continue;
        }
        SCOPED_TRACE(key.name);
        const json fallback = json::parse(key.fallback);
        EXPECT_EQ(outcome_of(required_keys_and(key, fallback)), baseline);
        json other;
        if (key.type == app::KeyType::kBoolean) {
            other = !fallback.get<bool>();
        } else {
            const auto bounds = bounds_of(key);
            ASSERT_TRUE(bounds.has_value());
            other = fallback == json(bounds->first) ? bounds->second : bounds->first;
        }
        EXPECT_NE(outcome_of(required_keys_and(key, other)), baseline) << other;
    }
}

// "mqtt_server_pwd" may be left out, or null, once "mqtt_server_pwd_file" is
// set; an empty path is no file. The start-up stops with a type error where
// the list finds a key mistyped, and only there.
TEST(KnownKeys, ThePasswordIsRequiredOnlyWithoutItsFile) {
    const struct {
        const char* members;
        const char* mistyped;  // null: none
    } cases[] = {
        {"{}", "mqtt_server_pwd"},
        {R"({"mqtt_server_pwd": null, "mqtt_server_pwd_file": ""})", "mqtt_server_pwd"},
        {R"({"mqtt_server_pwd_file": 5})", "mqtt_server_pwd_file"},
        {R"({"mqtt_server_pwd_file": "pw"})", nullptr},
        {R"({"mqtt_server_pwd": null, "mqtt_server_pwd_file": "pw"})", nullptr},
    };
    for (const auto& c : cases) {
        json config = required_keys();
        config.erase("mqtt_server_pwd");
        config.update(json::parse(c.members));
        const app::KnownKey* key = app::first_mistyped_key(config);
        EXPECT_STREQ(key == nullptr ? nullptr : key->name, c.mistyped) << c.members;
        const std::string outcome = outcome_of(config);
        EXPECT_EQ(starts_with(outcome, "refused: [json.exception.type_error"),
                  c.mistyped != nullptr)
            << c.members << ": " << outcome;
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
