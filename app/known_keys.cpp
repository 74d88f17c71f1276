#include "app/known_keys.h"

#include <nlohmann/json.hpp>

namespace app {

namespace {

// How the start-up reads a gate's "id": a number, or true and false as 1
// and 0; a missing "id" reads as null.
bool is_gate(const nlohmann::json& element) {
    if (!element.is_object()) {
        return false;
    }
    const auto id = element.find("id");
    return id != element.end() && (id->is_number() || id->is_boolean());
}

// The start-up visits the elements of an array and the member values of an
// object; it visits any other value once, as itself, which is no gate.
bool is_gate_list(const nlohmann::json& value) {
    if (!value.is_array() && !value.is_object()) {
        return false;
    }
    for (const nlohmann::json& element : value) {
        if (!is_gate(element)) {
            return false;
        }
    }
    return true;
}

}  // namespace

const std::vector<KnownKey>& known_keys() {
    static const std::vector<KnownKey> keys = {
        {"mqtt_server_ip", KeyType::kString, true},
        {"mqtt_server_port", KeyType::kNumber, true},
        {"mqtt_server_user", KeyType::kString, true},
        {"mqtt_server_pwd", KeyType::kString, true},
        {"mqtt_tls_ca_file", KeyType::kString, false},
        {"mqtt_tls_cert_file", KeyType::kString, false},
        {"mqtt_tls_key_file", KeyType::kString, false},
        {"availability_topic", KeyType::kString, false},
        {"mqtt_client_id", KeyType::kString, false},
        {"mqtt_subscribe_qos", KeyType::kNumber, false},
        {"barrier_num_map", KeyType::kGateList, false},
        {"self_id", KeyType::kString, true},
        {"uart", KeyType::kString, true},
        {"report_topic", KeyType::kString, true},
        {"control_topic", KeyType::kString, true},
        {"frame_timeout_ms", KeyType::kNumber, false},
        {"response_timeout_ms", KeyType::kNumber, false},
        {"max_resends", KeyType::kNumber, false},
        {"max_refusals", KeyType::kNumber, false},
        {"check_reply_address", KeyType::kBoolean, false},
        {"refresh_s", KeyType::kNumber, false},
        {"local_echo", KeyType::kBoolean, false},
        {"failsafe_colour", KeyType::kString, false},
        {"failsafe_after_s", KeyType::kNumber, false},
        {"quiet", KeyType::kBoolean, false},
        {"gate_status_topic", KeyType::kString, false},
    };
    return keys;
}

const KnownKey* find_known_key(const std::string& name) {
    for (const KnownKey& key : known_keys()) {
        if (name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

bool has_its_type(const KnownKey& key, const nlohmann::json& value) {
    if (value.is_null()) {
        return !key.required;
    }
    switch (key.type) {
        case KeyType::kString:
            return value.is_string();
        case KeyType::kNumber:
            return value.is_number() || value.is_boolean();
        case KeyType::kBoolean:
            return value.is_boolean();
        case KeyType::kGateList:
            return is_gate_list(value);
    }
    return false;
}

const KnownKey* first_mistyped_key(const nlohmann::json& config) {
    if (!config.is_object() && !config.is_null()) {
        return nullptr;
    }
    static const nlohmann::json kMissing;
    for (const KnownKey& key : known_keys()) {
        const auto value = config.find(key.name);
        if (!has_its_type(key, value == config.end() ? kMissing : *value)) {
            return &key;
        }
    }
    return nullptr;
}

}  // namespace app
