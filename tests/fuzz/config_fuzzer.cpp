// Configuration text through the entry point's loading, which checks every
// key, the controller's included: a text either loads or is refused with an
// exception of the std::exception family, which main reports after "catch
// exception: ". Nothing here connects or opens a device.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "app/config_loading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        app::parse_config(app::ConfigSource{std::string(data, data + size), "red"});
    } catch (const std::exception&) {
        // The refusal that main reports; anything else escapes and is a finding.
    }
    return 0;
}
