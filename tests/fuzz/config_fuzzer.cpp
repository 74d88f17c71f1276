// Configuration text through the entry point's loading, which checks every
// key, the controller's and the topics included: a text either loads or is
// refused with an exception of the std::exception family, which main reports
// after "catch exception: ". The checks of --check-config run on the same
// document: its warnings, and the key it names in front of a type error,
// which must be there for every type error of the reading (a document that
// is an object or null) and must match the type the error asks for, and
// must not be there for a configuration that loads. Nothing here connects or
// opens a device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "app/config_loading.h"
#include "app/config_warnings.h"
#include "app/known_keys.h"

namespace {

// The start of the type error that reading a wrong value of `key` gives;
// empty for the gate list, whose elements give several.
std::string expected_type_error(const app::KnownKey& key) {
    switch (key.type) {
        case app::KeyType::kString:
            return "[json.exception.type_error.302] type must be string";
        case app::KeyType::kNumber:
            return "[json.exception.type_error.302] type must be number";
        case app::KeyType::kBoolean:
            return "[json.exception.type_error.302] type must be boolean";
        case app::KeyType::kGateList:
            return "";
    }
    return "";
}

void check_named_key(const nlohmann::json& document, const std::string& what) {
    if (!document.is_object() && !document.is_null()) {
        return;
    }
    const app::KnownKey* key = app::first_mistyped_key(document);
    if (key == nullptr || what.rfind(expected_type_error(*key), 0) != 0) {
        std::abort();  // --check-config would name no key, or the wrong one
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json document;
    try {
        document = app::parse_config_document(std::string(data, data + size));
    } catch (const std::exception&) {
        return 0;  // the refusal that main reports
    }
    app::unknown_key_warnings(document);
    try {
        const app::ServiceConfig loaded = app::read_service_config(document, "red");
        if (app::first_mistyped_key(document) != nullptr) {
            std::abort();  // a key of the wrong type that the start-up took
        }
        app::repeated_gate_warnings(loaded.repeated_gate_ids);
    } catch (const nlohmann::json::type_error& e) {
        check_named_key(document, e.what());
    } catch (const std::exception&) {
        // The refusal that main reports; anything else escapes and is a finding.
    }
    return 0;
}
