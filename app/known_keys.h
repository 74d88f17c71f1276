// The one list of the configuration keys that the service reads: each key's
// name, in the order the start-up reads it, the JSON type it takes and
// whether it is required. --check-config warns about any other member and
// names the key of a type error from it. Pure: any thread.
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
};

// Every key, in reading order.
const std::vector<KnownKey>& known_keys();

// The known key named `name`; null for none.
const KnownKey* find_known_key(const std::string& name);

// Whether `value` (null for a missing key) is what `key` takes: null for an
// optional key, else a value of its type that the start-up reads without a
// type error.
bool has_its_type(const KnownKey& key, const nlohmann::json& value);

// The first key, in reading order, whose value in the configuration object
// `config` does not have its type (a missing required key included): the key
// at which the start-up's reading stops with a type error. Null when every
// key has its type, and for a document that is neither an object nor null
// (the start-up reads null as an empty object).
const KnownKey* first_mistyped_key(const nlohmann::json& config);

}  // namespace app
