/*
 * Holds the configuration schema as one static table and answers questions about it: which entry
 * has a given name, how its type and default read as text, and whether a JSON value fits it.
 * first_mistyped_key walks the table in order, looks each name up in the document and passes what
 * it finds, or a null for a missing member, to has_its_type, which turns to is_gate_list for the
 * gates. Types alone are judged; the ranges are text that no function here compares with a value.
 */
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
    // {"id": 3} and {"id": true} pass; {"id": "3"}, {"id": null} and a bare 3 do not.
    return id != element.end() && (id->is_number() || id->is_boolean());
}

// The start-up visits the elements of an array and the member values of an
// object; it visits any other value once, as itself, which is no gate.
bool is_gate_list(const nlohmann::json& value) {
    if (!value.is_array() && !value.is_object()) {
        return false;
    }
    // Over an object this loop sees the member values, not the names: {"a": {"id": 3}} passes, but
    // a lone gate {"id": 3} is not taken as a list of one, since its member value 3 is no gate.
    for (const nlohmann::json& element : value) {
        if (!is_gate(element)) {
            return false;
        }
    }
    // An empty array or object gets here without a single test, so a list of no gates has the
    // right type.
    return true;
}

// Whether `key` of `config` is neither missing, null nor an empty string.
bool is_set(const nlohmann::json& config, const char* key) {
    // On a null document find gives end(), so every key counts as not set. A value of the wrong
    // type, such as 0 or false, does count as set, because only null and "" are ruled out.
    const auto value = config.find(key);
    return value != config.end() && !value->is_null() && *value != "";
}

}  // namespace

// The order of the entries is behaviour, not layout: first_mistyped_key reports the first misfit
// it meets, so moving an entry can change which of two wrong keys is named. An entry that leaves
// out the last field gets a null unless_set; only mqtt_server_pwd fills it.
const std::vector<KnownKey>& known_keys() {
    using T = KeyType;
    constexpr bool kRequired = true;
    constexpr bool kOptional = false;
    // Built once, on the first call, even when threads call together. It is const, so its elements
    // never move and the pointers that the lookups return stay good as long as the table lives.
    static const std::vector<KnownKey> keys = {
        {"mqtt_server_ip", T::kString, kRequired, "", nullptr,
         "host name or address of the MQTT broker, not a URL"},
        {"mqtt_server_port", T::kNumber, kRequired, "from 1 to 65535", nullptr,
         "TCP port of the broker"},
        {"mqtt_server_user", T::kString, kRequired, "", nullptr, "user name for the broker"},
        {"mqtt_server_pwd", T::kString, kRequired, "", nullptr, "password for the broker",
         "mqtt_server_pwd_file"},
        {"mqtt_server_pwd_file", T::kString, kOptional, "", nullptr,
         "file whose first line is the password for the broker"},
        {"mqtt_tls_ca_file", T::kString, kOptional, "", nullptr,
         "PEM file of the certificate authorities"},
        {"mqtt_tls_cert_file", T::kString, kOptional, "", nullptr,
         "client certificate (PEM) for TLS"},
        {"mqtt_tls_key_file", T::kString, kOptional, "", nullptr,
         "private key (PEM, not encrypted) of the client certificate"},
        {"availability_topic", T::kString, kOptional, "", nullptr,
         "topic of the controller's availability"},
        {"mqtt_client_id", T::kString, kOptional, "1 to 65535 bytes", nullptr,
         "client id given to the broker"},
        {"mqtt_subscribe_qos", T::kNumber, kOptional, "0 or 1", "1",
         "QoS of the control subscription"},
        {"barrier_num_map", T::kGateList, kOptional, "ids from 1 to 247", nullptr,
         "the gates on the bus"},
        {"self_id", T::kString, kRequired, "", nullptr, "identity of this controller"},
        {"uart", T::kString, kRequired, "", nullptr, "path of the serial device of the gate bus"},
        {"report_topic", T::kString, kRequired, "", nullptr, "MQTT topic of the status report"},
        {"control_topic", T::kString, kRequired, "", nullptr, "MQTT topic of the control requests"},
        {"frame_timeout_ms", T::kNumber, kOptional, "from 1 to 3600000", "20",
         "silence on the bus, in ms, after which gathered reply bytes count as one reply"},
        {"response_timeout_ms", T::kNumber, kOptional, "from 1 to 3600000", "500",
         "wait for a gate's reply, in ms, before its command is sent again"},
        {"late_reply_ms", T::kNumber, kOptional, "from 0 to 3600000", nullptr,
         "after a response time-out, how long in ms the gate may still be answering: no other "
         "command goes out to it meanwhile"},
        {"max_resends", T::kNumber, kOptional, "from 0 to 1000000", "2",
         "resends after a response time-out before the gate is skipped"},
        {"max_refusals", T::kNumber, kOptional, "from 0 to 1000000", "50",
         "resends for replies other than a status reply"},
        {"check_reply_address", T::kBoolean, kOptional, "", "true",
         "a reply whose address is not that of the gate in flight is dropped"},
        {"refresh_s", T::kNumber, kOptional, "from 0 to 86400", "0",
         "every so many seconds, with the bus idle, the commanded colour is sent again to "
         "every gate that is not skipped"},
        {"local_echo", T::kBoolean, kOptional, "", "false",
         "the bus adapter echoes every frame sent (2-wire RS-485)"},
        {"failsafe_colour", T::kString, kOptional, "red, green or yellow", nullptr,
         "colour commanded on every gate in a broker outage"},
        {"failsafe_after_s", T::kNumber, kOptional, "from 1 to 86400", "60",
         "seconds of a broker outage before the failsafe colour"},
        {"failsafe_after_silence_s", T::kNumber, kOptional, "from 1 to 86400", nullptr,
         "seconds without an accepted control request before the failsafe colour"},
        {"quiet", T::kBoolean, kOptional, "", "false",
         "leave out the lines that repeat at every report and every good reply"},
        {"gate_status_topic", T::kString, kOptional, "", nullptr,
         "topic under which each gate's state is published"},
        {"health_topic", T::kString, kOptional, "", nullptr,
         "topic on which the controller's health is published"},
        {"resume_colour", T::kBoolean, kOptional, "", "false",
         "a start commands the colour last commanded instead of the initial colour"},
    };
    return keys;
}

// The switch has no default label, which lets a compiler warn when a new enumerator gets no case;
// the empty string after it is reached only by a value outside the enumeration.
const char* type_name(KeyType type) {
    switch (type) {
        case KeyType::kString:
            return "string";
        case KeyType::kNumber:
            return "number";
        case KeyType::kBoolean:
            return "boolean";
        case KeyType::kGateList:
            return "array of gates";
    }
    return "";
}

// With the table's entries: uart gives "required", mqtt_server_pwd "required unless
// mqtt_server_pwd_file is set", max_resends "default 2" and health_topic "default: not set".
std::string default_phrase(const KnownKey& key) {
    if (key.required) {
        return key.unless_set == nullptr
                   ? "required"
                   : std::string("required unless ") + key.unless_set + " is set";
    }
    return key.fallback == nullptr ? "default: not set" : std::string("default ") + key.fallback;
}

// Compares the text exactly, letter case included, so "UART" finds nothing. The table owns the
// result; the caller must not free it.
const KnownKey* find_known_key(const std::string& name) {
    for (const KnownKey& key : known_keys()) {
        if (name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

bool has_its_type(const KnownKey& key, const nlohmann::json& value) {
    // Decided before the switch, because a null would fail every type test there. unless_set plays
    // no part here: a null for mqtt_server_pwd is refused, and excusing it is left to
    // first_mistyped_key.
    if (value.is_null()) {
        return !key.required;
    }
    // A value out of range still fits: 70000 has the type of mqtt_server_port.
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
    // A null document goes on to the loop, where every lookup misses, so the first required key,
    // mqtt_server_ip, is returned.
    if (!config.is_object() && !config.is_null()) {
        return nullptr;
    }
    // A default-constructed value is null. Being static, it can be bound to the reference below
    // just like a member found in the document, with no copy of either.
    static const nlohmann::json kMissing;
    for (const KnownKey& key : known_keys()) {
        const auto found = config.find(key.name);
        const nlohmann::json& value = found == config.end() ? kMissing : *found;
        // The excuse covers a null or missing value only: mqtt_server_pwd given as 5 is reported
        // even when mqtt_server_pwd_file is set. If that other key is 7, it excuses the password
        // and is then itself reported on its own turn.
        const bool excused =
            value.is_null() && key.unless_set != nullptr && is_set(config, key.unless_set);
        if (!excused && !has_its_type(key, value)) {
            return &key;
        }
    }
    return nullptr;
}

}  // namespace app
