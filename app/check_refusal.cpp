#include "app/check_refusal.h"

#include <cstddef>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/known_keys.h"

namespace app {

namespace {

// The entry at `position` (from 1) of `gates` in the order the reading
// visits them: array elements, member values of an object.
const nlohmann::json& entry_at(const nlohmann::json& gates, std::size_t position) {
    auto entry = gates.begin();
    std::advance(entry, static_cast<std::ptrdiff_t>(position - 1));
    return *entry;
}

std::string gate_entry_refusal(const nlohmann::json& document, std::size_t position,
                               const std::string& what) {
    const std::string named = "barrier_num_map entry " + std::to_string(position);
    const nlohmann::json& entry = entry_at(document.at("barrier_num_map"), position);
    if (!entry.is_object()) {
        return named + " must be an object with a number id";
    }
    if (!entry.contains("id")) {
        return named + " has no id";
    }
    return named + ": " + what;
}

std::string mistyped_key_refusal(const nlohmann::json& document, const std::string& what) {
    const KnownKey* key = first_mistyped_key(document);
    if (key == nullptr) {
        return what;
    }
    if (key->required && !document.contains(key->name)) {
        return std::string(key->name) + " is missing (a " + type_name(key->type) + " is required)";
    }
    return std::string(key->name) + ": " + what;
}

}  // namespace

std::string check_refusal(const LoadingStop& stop, const std::exception& e) {
    if (!stop.document) {
        return e.what();
    }
    if (stop.gate_entry != 0) {
        return gate_entry_refusal(*stop.document, stop.gate_entry, e.what());
    }
    if (dynamic_cast<const nlohmann::json::type_error*>(&e) != nullptr) {
        return mistyped_key_refusal(*stop.document, e.what());
    }
    return e.what();
}

}  // namespace app
