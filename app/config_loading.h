// The entry point's configuration loading: the command line, the
// configuration file, the broker settings and the Barrier map.
//
// Runs on the process's first thread, before any other thread exists.
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mqtt_dataio/client.h"

namespace app {

// Gate bus address to the text of its "id", in ascending address order.
using BarrierMap = std::map<int, std::string>;

// The configuration file's text and the initial light colour text.
struct ConfigSource {
    std::string text;
    std::string init_light;
};

// What the loading hands on to the service start-up. Its implicit constructors
// are noexcept; clang-tidy takes nlohmann::json's, which builds a null and
// cannot throw, for one that may.
struct ServiceConfig {  // NOLINT(bugprone-exception-escape)
    std::string mqtt_ip;
    unsigned short mqtt_port = 0;
    std::string mqtt_user;
    std::string mqtt_pwd;
    mqtt_dataio::tls_settings tls;  // "mqtt_tls_ca_file", "mqtt_tls_cert_file", "mqtt_tls_key_file"
    std::string availability_topic;  // empty: not set
    std::string client_id;           // "mqtt_client_id"; empty: not set
    bool quiet = false;              // "quiet"
    nlohmann::json config;           // the whole parsed document; the controller reads its own keys
    BarrierMap barrier_map;
    std::string init_light;
};

// The status of a start that fails on its command line or its file.
constexpr int kUsageFailureStatus = 1;

// Checks the arguments and reads the file (argv[1]); argv[2] is the initial
// colour only when it is the one further argument ("red" otherwise). Returns
// nothing, after writing its line, when there is no argument ("please input
// config file, ..." on standard output), the path does not exist ("file not
// exist: " on standard error), the file cannot be opened ("can't open file " on
// standard error) or it has zero bytes ("config file is empty!" on standard
// output): main then ends with kUsageFailureStatus. Throws nothing.
std::optional<ConfigSource> read_config_source(int argc, char** argv);

// The file steps of read_config_source on their own: opening `path` (null:
// no argument) and reading it whole, each writing its line and giving
// nothing when it fails.
std::optional<std::ifstream> open_config(const char* path);
std::optional<std::string> read_config_text(std::ifstream& file);

// Parses the text (strict JSON, no comments) and reads the broker keys, the
// optional TLS and availability keys (missing or null: not set) and the
// Barrier map, then checks every key that the controller reads, so that a bad
// setting stops the start-up before anything connects or opens the bus.
// Throws, for main to report after "catch exception: ":
// - std::runtime_error with the JSON library's parse error text, cut before
//   its "; last read:" (which would quote the text around the error, perhaps
//   the password);
// - the library's type errors 302 and 305;
// - std::out_of_range "mqtt_server_port must be from 1 to 65535", checked on
//   the JSON number before any narrowing (a fraction is dropped);
// - std::runtime_error "KEY: cannot read PATH: REASON" for a TLS file that is
//   set but cannot be read, "mqtt_tls_cert_file: set without
//   mqtt_tls_key_file" (or the reverse), "mqtt_tls_cert_file: set without
//   mqtt_tls_ca_file";
// - what build_barrier_map and gate::read_controller_settings throw.
ServiceConfig parse_config(const ConfigSource& source);

// Builds the Barrier map from the value of "barrier_num_map" by range
// iteration (array elements; member values of an object; nothing for null;
// any other value once). Each element's "id" gives the key (converted to int)
// and its compact text; a repeated key keeps the earlier entry. Throws type
// error 302 for an "id" that is not a number (null included), 305 for an
// element that is neither object nor null, and std::out_of_range
// ("barrier_num_map id must be from 1 to 247: " and the id's text) for an id
// outside the gate addresses of the bus, checked on the JSON number before
// any narrowing (a fraction is dropped: 7.9 is gate 7).
BarrierMap build_barrier_map(const nlohmann::json& barrier_num_map);

}  // namespace app
