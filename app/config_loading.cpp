#include "app/config_loading.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "gate/controller_settings.h"
#include "tools/error_text.h"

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

// Whether the JSON number `value` lies from `low` to `high` before any
// narrowing: an integer as it stands, a floating-point value truncated toward
// zero, true and false as 1 and 0. A value of another type is left to the
// library's conversion, which refuses it with its type error.
bool whole_number_within(const nlohmann::json& value, long long low, long long high) {
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(high) && static_cast<long long>(number) >= low;
    }
    if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        return number >= low && number <= high;
    }
    if (value.is_number_float()) {
        const double whole = std::trunc(value.get<double>());
        return whole >= static_cast<double>(low) && whole <= static_cast<double>(high);
    }
    if (value.is_boolean()) {
        const long long number = value.get<bool>() ? 1 : 0;
        return number >= low && number <= high;
    }
    return true;
}

// `value` converted by the library, once it has been found from `low` to
// `high`; std::out_of_range with `what` otherwise.
template <class T>
T number_within(const nlohmann::json& value, long long low, long long high,
                const std::string& what) {
    if (!whole_number_within(value, low, high)) {
        throw std::out_of_range(what);
    }
    return value.get<T>();
}

nlohmann::json parse_document(const std::string& text) {
    try {
        return nlohmann::json::parse(text, nullptr, true, false);
    } catch (const nlohmann::json::parse_error& e) {
        const std::string what = e.what();
        throw std::runtime_error(what.substr(0, what.find(kLastRead)));
    }
}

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
        throw std::runtime_error(std::string(key) + ": cannot read " + path + ": " +
                                 tools::error_text(error));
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
    if (!tls.cert_file.empty() && tls.key_file.empty()) {
        throw std::runtime_error("mqtt_tls_cert_file: set without mqtt_tls_key_file");
    }
    if (!tls.key_file.empty() && tls.cert_file.empty()) {
        throw std::runtime_error("mqtt_tls_key_file: set without mqtt_tls_cert_file");
    }
    if (!tls.cert_file.empty() && tls.ca_file.empty()) {
        throw std::runtime_error("mqtt_tls_cert_file: set without mqtt_tls_ca_file");
    }
}

// An optional string key: missing or null reads as empty.
std::string optional_string(const nlohmann::json& config, const char* key) {
    const auto it = config.find(key);
    return it == config.end() || it->is_null() ? std::string() : it->get<std::string>();
}

// "mqtt_client_id": a string of 1 to 65535 bytes (the most MQTT carries);
// missing or null: not set.
std::string client_id(const nlohmann::json& config) {
    const std::string id = optional_string(config, "mqtt_client_id");
    const auto set = config.find("mqtt_client_id");
    if (set != config.end() && !set->is_null() && (id.empty() || id.size() > kLongestClientId)) {
        throw std::out_of_range("mqtt_client_id must be from 1 to 65535 bytes");
    }
    return id;
}

}  // namespace

std::optional<std::ifstream> open_config(const char* path) {
    if (path == nullptr) {
        std::cout << "please input config file, such as config.json" << std::endl;
        return std::nullopt;
    }
    if (::access(path, F_OK) != 0) {
        std::cerr << "file not exist: " << path << std::endl;
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::in);
    if (file.fail()) {
        std::cerr << "can't open file " << path << std::endl;
        return std::nullopt;
    }
    return file;
}

std::optional<std::string> read_config_text(std::ifstream& file) {
    std::ostringstream text;
    text << file.rdbuf();
    if (text.str().empty()) {
        std::cout << "config file is empty!" << std::endl;
        return std::nullopt;
    }
    return text.str();
}

std::optional<ConfigSource> read_config_source(int argc, char** argv) {
    std::optional<std::ifstream> file = open_config(argc < 2 ? nullptr : argv[1]);
    if (!file) {
        return std::nullopt;
    }
    ConfigSource source;
    source.init_light = kDefaultInitLight;
    if (argc == 3) {
        source.init_light = argv[2];
        std::cout << "command: file" << source.init_light << std::endl;
    }
    std::optional<std::string> text = read_config_text(*file);
    if (!text) {
        return std::nullopt;
    }
    source.text = std::move(*text);
    return source;
}

ServiceConfig parse_config(const ConfigSource& source) {
    ServiceConfig loaded;
    loaded.config = parse_document(source.text);
    nlohmann::json& config = loaded.config;
    loaded.mqtt_ip = config["mqtt_server_ip"].get<std::string>();
    loaded.mqtt_port =
        number_within<unsigned short>(config["mqtt_server_port"], kLowestPort, kHighestPort,
                                      "mqtt_server_port must be from 1 to 65535");
    loaded.mqtt_user = config["mqtt_server_user"].get<std::string>();
    loaded.mqtt_pwd = config["mqtt_server_pwd"].get<std::string>();
    loaded.tls.ca_file = optional_string(config, "mqtt_tls_ca_file");
    loaded.tls.cert_file = optional_string(config, "mqtt_tls_cert_file");
    loaded.tls.key_file = optional_string(config, "mqtt_tls_key_file");
    check_tls(loaded.tls);
    loaded.availability_topic = optional_string(config, "availability_topic");
    loaded.client_id = client_id(config);
    const nlohmann::json barrier_num_map = config["barrier_num_map"];
    loaded.barrier_map = build_barrier_map(barrier_num_map);
    // The controller reads its keys again; a bad one stops the start-up here,
    // before anything connects or opens the bus.
    loaded.quiet = gate::read_controller_settings(config).quiet;
    loaded.init_light = source.init_light;
    return loaded;
}

BarrierMap build_barrier_map(const nlohmann::json& barrier_num_map) {
    BarrierMap map;
    for (const nlohmann::json& visited : barrier_num_map) {
        nlohmann::json element = visited;
        const nlohmann::json id = element["id"];
        std::ostringstream text;
        text << id;
        map.emplace(number_within<int>(id, kLowestGateAddress, kHighestGateAddress,
                                       "barrier_num_map id must be from 1 to 247: " + text.str()),
                    text.str());
    }
    return map;
}

}  // namespace app
