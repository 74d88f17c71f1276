#include "app/config_loading.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace app {

namespace {

const char* const kDefaultInitLight = "red";

// A number as T by the JSON library's conversion, which leaves it undefined
// for a floating-point value whose whole part T cannot hold: such a value is
// refused instead of being handed on as whatever the conversion gives.
template <class T>
T whole_number(const nlohmann::json& value, const char* what) {
    if (value.is_number_float()) {
        const double whole = std::trunc(value.get<double>());
        if (!(whole >= std::numeric_limits<T>::min() && whole <= std::numeric_limits<T>::max())) {
            throw std::out_of_range(std::string(what) + " out of range: " + value.dump());
        }
    }
    return value.get<T>();
}

// An optional string key: missing or null reads as empty.
std::string optional_string(const nlohmann::json& config, const char* key) {
    const auto it = config.find(key);
    return it == config.end() || it->is_null() ? std::string() : it->get<std::string>();
}

}  // namespace

std::optional<ConfigSource> read_config_source(int argc, char** argv) {
    if (argc < 2) {
        std::cout << "please input config file, such as config.json" << std::endl;
        return std::nullopt;
    }
    const char* path = argv[1];
    if (::access(path, F_OK) != 0) {
        std::cerr << "file not exist: " << path << std::endl;
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::in);
    if (file.fail()) {
        std::cerr << "can't open file " << path << std::endl;
        return std::nullopt;
    }
    ConfigSource source;
    source.init_light = kDefaultInitLight;
    if (argc == 3) {
        source.init_light = argv[2];
        std::cout << "command: file" << source.init_light << std::endl;
    }
    std::ostringstream text;
    text << file.rdbuf();
    source.text = text.str();
    if (source.text.empty()) {
        std::cout << "config file is empty!" << std::endl;
        return std::nullopt;
    }
    return source;
}

ServiceConfig parse_config(const ConfigSource& source) {
    ServiceConfig loaded;
    loaded.config = nlohmann::json::parse(source.text, nullptr, true, false);
    nlohmann::json& config = loaded.config;
    loaded.mqtt_ip = config["mqtt_server_ip"].get<std::string>();
    loaded.mqtt_port = whole_number<unsigned short>(config["mqtt_server_port"], "mqtt_server_port");
    loaded.mqtt_user = config["mqtt_server_user"].get<std::string>();
    loaded.mqtt_pwd = config["mqtt_server_pwd"].get<std::string>();
    loaded.tls.ca_file = optional_string(config, "mqtt_tls_ca_file");
    loaded.tls.cert_file = optional_string(config, "mqtt_tls_cert_file");
    loaded.tls.key_file = optional_string(config, "mqtt_tls_key_file");
    loaded.availability_topic = optional_string(config, "availability_topic");
    const nlohmann::json barrier_num_map = config["barrier_num_map"];
    loaded.barrier_map = build_barrier_map(barrier_num_map);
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
        map.emplace(whole_number<int>(id, "barrier_num_map id"), text.str());
    }
    return map;
}

}  // namespace app
