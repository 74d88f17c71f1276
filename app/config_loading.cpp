#include "app/config_loading.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "app/config_file.h"
#include "app/password_file.h"
#include "app/topic_checks.h"
#include "gate/config_keys.h"
#include "gate/controller_settings.h"
#include "tools/error_text.h"
#include "tools/log_line.h"
#include "tools/printable.h"

namespace app {

namespace {

const char* const kDefaultInitLight = "red";
// Modbus over Serial Line V1.02, 2.2: 0 is the broadcast address, 248 to 255
// are reserved; a gate has one of 1 to 247.
constexpr long long kLowestGateAddress = 1;
constexpr long long kHighestGateAddress = 247;
constexpr long long kLowestPort = 1;
constexpr long long kHighestPort = 65535;
constexpr std::size_t kLongestClientId = 65535;
// The JSON library's parse errors quote the text around the error after
// this; in a configuration that text may be the password.
const char kLastRead[] = "; last read:";

// Throws std::runtime_error ("KEY: cannot read PATH: REASON") unless the
// file at `path` can be opened and read.
void check_readable(const char* key, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte = 0;
    const bool readable = fd >= 0 && ::read(fd, &byte, 1) >= 0;
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!readable) {
        throw std::runtime_error(std::string(key) + ": cannot read " + tools::printable(path) +
                                 ": " + tools::error_text(error));
    }
}

// The TLS settings that the MQTT client would refuse, refused here before it
// starts: a file that cannot be read, a certificate without its key or the
// reverse, either without a CA file.
void check_tls(const mqtt_dataio::tls_settings& tls) {
    const struct {
        const char* key;
        const std::string& path;
    } files[] = {
        {"mqtt_tls_ca_file", tls.ca_file},
        {"mqtt_tls_cert_file", tls.cert_file},
        {"mqtt_tls_key_file", tls.key_file},
    };
    for (const auto& file : files) {
        if (!file.path.empty()) {
            check_readable(file.key, file.path);
        }
    }
    switch (mqtt_dataio::first_tls_gap(tls)) {
        case mqtt_dataio::tls_gap::cert_without_key:
            throw std::runtime_error("mqtt_tls_cert_file: set without mqtt_tls_key_file");
        case mqtt_dataio::tls_gap::key_without_cert:
            throw std::runtime_error("mqtt_tls_key_file: set without mqtt_tls_cert_file");
        case mqtt_dataio::tls_gap::no_ca_file:
            throw std::runtime_error("mqtt_tls_cert_file: set without mqtt_tls_ca_file");
        case mqtt_dataio::tls_gap::none:
            break;
    }
}

// Sets the password, "mqtt_server_pwd" or the first line of the file
// "mqtt_server_pwd_file" names (either, not both), and that file's path.
void read_broker_password(ServiceConfig& loaded, const std::string& config_path) {
    nlohmann::json& config = loaded.config;
    const bool password_set = gate::find_set(config, "mqtt_server_pwd") != nullptr;
    // Read before the file's key, so that a type error of its own comes first.
    if (password_set) {
        config["mqtt_server_pwd"].get<std::string>();
    }
    const std::string file = gate::optional_string(config, "mqtt_server_pwd_file");
    if (file.empty()) {
        // Neither set: the type error of a missing required key.
        loaded.mqtt_pwd = config["mqtt_server_pwd"].get<std::string>();
        return;
    }
    if (password_set) {
        throw std::runtime_error("mqtt_server_pwd and mqtt_server_pwd_file are both set");
    }
    loaded.mqtt_pwd_file =
        password_file_path(file, config_path, std::getenv("CREDENTIALS_DIRECTORY"));
    loaded.mqtt_pwd = read_password_file(loaded.mqtt_pwd_file);
}

// "mqtt_server_ip": a host name or an address; a URL ("mqtts://host") would
// be looked up as a name and never reach the broker it means.
std::string broker_host(nlohmann::json& config) {
    std::string host = config["mqtt_server_ip"].get<std::string>();
    if (host.find("://") != std::string::npos) {
        throw std::invalid_argument("mqtt_server_ip must be a host name or an address, not a URL");
    }
    return host;
}

// "mqtt_client_id": a string of 1 to 65535 bytes (the most MQTT carries);
// missing or null: not set.
std::string client_id(const nlohmann::json& config) {
    const std::string id = gate::optional_string(config, "mqtt_client_id");
    const auto set = config.find("mqtt_client_id");
    if (set != config.end() && !set->is_null() && (id.empty() || id.size() > kLongestClientId)) {
        throw std::out_of_range("mqtt_client_id must be from 1 to 65535 bytes");
    }
    return id;
}

// "mqtt_subscribe_qos": 0 or 1 (a fraction dropped); missing or null: 1.
int subscribe_qos(const nlohmann::json& config) {
    const nlohmann::json* qos = gate::find_set(config, "mqtt_subscribe_qos");
    return qos == nullptr
               ? 1
               : gate::number_within<int>(*qos, 0, 1, "mqtt_subscribe_qos must be 0 or 1");
}

}  // namespace

std::optional<ConfigSource> read_config_source(int argc, char** argv) {
    std::optional<RegularFile> file = open_config(argc < 2 ? nullptr : argv[1]);
    if (!file) {
        return std::nullopt;
    }
    ConfigSource source;
    source.path = argv[1];
    source.init_light = kDefaultInitLight;
    if (argc == 3) {
        source.init_light = argv[2];
        tools::LogLine(std::cout) << "command: file" << source.init_light;
    }
    std::optional<std::string> text = read_config_text(*file);
    if (!text) {
        return std::nullopt;
    }
    source.text = std::move(*text);
    return source;
}

nlohmann::json parse_config_document(const std::string& text,
                                     std::vector<std::string>* repeated_members) {
    // The parser hands each member's name to the callback, depth 1 being the
    // top-level object's; the times each name has been seen.
    std::map<std::string, int> listings;
    const nlohmann::json::parser_callback_t note_member =
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            if (repeated_members != nullptr && depth == 1 &&
                event == nlohmann::json::parse_event_t::key) {
                const std::string& name = parsed.get_ref<const std::string&>();
                if (++listings[name] == 2) {
                    repeated_members->push_back(name);
                }
            }
            return true;
        };
    try {
        return nlohmann::json::parse(text, note_member, true, false);
    } catch (const nlohmann::json::parse_error& e) {
        const std::string what = e.what();
        throw std::runtime_error(what.substr(0, what.find(kLastRead)));
    }
}

ServiceConfig read_service_config(nlohmann::json document, const std::string& init_light,
                                  const std::string& config_path, std::size_t* gate_entry) {
    if (gate_entry != nullptr) {
        *gate_entry = 0;
    }
    ServiceConfig loaded;
    loaded.config = std::move(document);
    nlohmann::json& config = loaded.config;
    loaded.mqtt_ip = broker_host(config);
    loaded.mqtt_port =
        gate::number_within<unsigned short>(config["mqtt_server_port"], kLowestPort, kHighestPort,
                                            "mqtt_server_port must be from 1 to 65535");
    loaded.mqtt_user = config["mqtt_server_user"].get<std::string>();
    read_broker_password(loaded, config_path);
    loaded.tls.ca_file = gate::optional_string(config, "mqtt_tls_ca_file");
    loaded.tls.cert_file = gate::optional_string(config, "mqtt_tls_cert_file");
    loaded.tls.key_file = gate::optional_string(config, "mqtt_tls_key_file");
    check_tls(loaded.tls);
    loaded.availability_topic = gate::optional_string(config, "availability_topic");
    loaded.client_id = client_id(config);
    loaded.subscribe_qos = subscribe_qos(config);
    const nlohmann::json barrier_num_map = config["barrier_num_map"];
    loaded.barrier_map = build_barrier_map(barrier_num_map, &loaded.repeated_gate_ids, gate_entry);
    // A bad key of the controller's stops the start-up here, before anything
    // connects or opens the bus.
    loaded.controller = gate::read_controller_settings(config);
    check_topics(loaded);
    loaded.init_light = init_light;
    return loaded;
}

BarrierMap build_barrier_map(const nlohmann::json& barrier_num_map, std::vector<int>* repeated_ids,
                             std::size_t* entry) {
    const bool has_entries = barrier_num_map.is_array() || barrier_num_map.is_object();
    const auto note_entry = [&](std::size_t position) {
        if (entry != nullptr) {
            *entry = has_entries ? position : 0;
        }
    };
    BarrierMap map;
    std::size_t position = 0;
    for (const nlohmann::json& visited : barrier_num_map) {
        note_entry(++position);
        nlohmann::json element = visited;
        const nlohmann::json id = element["id"];
        std::ostringstream text;
        text << id;
        const int address =
            gate::number_within<int>(id, kLowestGateAddress, kHighestGateAddress,
                                     "barrier_num_map id must be from 1 to 247: " + text.str());
        const bool listed_before = !map.emplace(address, text.str()).second;
        if (listed_before && repeated_ids != nullptr &&
            std::find(repeated_ids->begin(), repeated_ids->end(), address) == repeated_ids->end()) {
            repeated_ids->push_back(address);
        }
    }
    note_entry(0);
    return map;
}

}  // namespace app
