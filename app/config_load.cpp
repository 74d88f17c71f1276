#include "app/config_load.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/config_warnings.h"
#include "tools/log_line.h"

namespace app {

namespace {

void warn(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) {
        tools::LogLine(std::cerr, tools::Priority::kWarning) << warning;
    }
}

}  // namespace

ServiceConfig load_config(const ConfigSource& source, LoadingStop* stop) {
    std::vector<std::string> repeated_members;
    nlohmann::json document = parse_config_document(source.text, &repeated_members);
    warn(unknown_key_warnings(document));
    warn(repeated_member_warnings(repeated_members));
    std::size_t* gate_entry = nullptr;
    if (stop != nullptr) {
        stop->document = document;
        gate_entry = &stop->gate_entry;
    }
    ServiceConfig loaded =
        read_service_config(std::move(document), source.init_light, source.path, gate_entry);
    warn(password_file_warnings(loaded.mqtt_pwd_file, loaded.mqtt_pwd));
    warn(repeated_gate_warnings(loaded.repeated_gate_ids));
    return loaded;
}

}  // namespace app
