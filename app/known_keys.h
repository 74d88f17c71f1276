// The one list of the configuration keys that the service reads: each key's
// name, in the order the start-up reads it, the JSON type it takes, whether
// it is required (perhaps only while another key is not set), the values it
// takes, its default and what it is.
// A start and --check-config warn about any other member; --check-config
// names the key of a type error, and a missing key with its type, from it;
// --help lists it; the README's table and barrier-gate(8)
// give each key with the same type, range and default, and a test holds them
// to it. Pure: any thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace app {

enum class KeyType {
    kString,
    kNumber,  // a number; true and false read as 1 and 0
    kBoolean,
    kGateList,  // an array (or object) of objects whose "id" is a number
};

struct KnownKey {
    const char* name;
    KeyType type;
    bool required;  // a required key may be neither missing nor null
    // The values it takes beyond its type, as the reference writes them
    // ("from 1 to 65535"); empty: any value of its type.
    const char* range;
    // The JSON value that stands for an optional key that is not set ("20");
    // null for a required key and for one whose absence means "not set".
    const char* fallback;
    // What it is, in a few words: how its entries in the reference begin.
    const char* meaning;
    // A required key that may be left out when this other key is set (not
    // missing, null or an empty string); null for none.
    const char* unless_set = nullptr;
};

// Every key, in reading order.
const std::vector<KnownKey>& known_keys();

// The name of `type` in the reference: "string", "number", "boolean",
// "array of gates".
const char* type_name(KeyType type);

// "required" for a required key ("required unless KEY is set" for one with
// an `unless_set` key); else "default " and its fallback, or "default: not
// set" for none.
std::string default_phrase(const KnownKey& key);

// The known key named `name`; null for none.
const KnownKey* find_known_key(const std::string& name);

// Whether `value` (null for a missing key) is what `key` takes: null for an
// optional key, else a value of its type that the start-up reads without a
// type error.
bool has_its_type(const KnownKey& key, const nlohmann::json& value);

// The first key, in reading order, whose value in the configuration object
// `config` does not have its type (a missing required key included, unless
// its `unless_set` key is set): the key at which the start-up's reading stops
// with a type error. Null when every key has its type, and for a document
// that is neither an object nor null (the start-up reads null as an empty
// object).
const KnownKey* first_mistyped_key(const nlohmann::json& config);

}  // namespace app
