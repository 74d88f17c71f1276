// Configuration text through the entry point's loading, and the controller's
// reading of its bus options from the same document: a text either loads or
// is refused with an exception of the std::exception family, which main
// reports after "catch exception: ". Nothing here connects or opens a device.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "app/config_loading.h"
#include "gate/bus_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        app::ServiceConfig loaded =
            app::parse_config(app::ConfigSource{std::string(data, data + size), "red"});
        gate::read_bus_options(loaded.config);
    } catch (const std::exception&) {
        // The refusal that main reports; anything else escapes and is a finding.
    }
    return 0;
}
