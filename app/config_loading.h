// The entry point's configuration loading: the command line, the
// configuration file's text (taken by app/config_file.h), the broker
// settings and the Barrier map.
//
// Runs on the process's first thread, before any other thread exists.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gate/controller_settings.h"
#include "mqtt_dataio/client.h"

namespace app {

// Gate bus address to the text of its "id", in ascending address order.
using BarrierMap = std::map<int, std::string>;

// The configuration file's text, the initial light colour text and the
// file's path as given on the command line (relative paths of the
// configuration are looked up beside it).
struct ConfigSource {
    std::string text;
    std::string init_light;
    std::string path = {};
};

// What the loading hands on to the service start-up. Its implicit constructors
// are noexcept; clang-tidy takes nlohmann::json's, which builds a null and
// cannot throw, for one that may.
struct ServiceConfig {  // NOLINT(bugprone-exception-escape)
    std::string mqtt_ip;
    unsigned short mqtt_port = 0;
    std::string mqtt_user;
    std::string mqtt_pwd;           // "mqtt_server_pwd", or read from "mqtt_server_pwd_file"
    std::string mqtt_pwd_file;      // the path it was read from; empty: "mqtt_server_pwd"
    mqtt_dataio::tls_settings tls;  // "mqtt_tls_ca_file", "mqtt_tls_cert_file", "mqtt_tls_key_file"
    std::string availability_topic;       // empty: not set
    std::string client_id;                // "mqtt_client_id"; empty: not set
    int subscribe_qos = 1;                // "mqtt_subscribe_qos": 0 or 1
    gate::ControllerSettings controller;  // the controller's own keys
    nlohmann::json config;                // the whole parsed document
    BarrierMap barrier_map;
    // The addresses listed more than once in "barrier_num_map", each once, in
    // the order of their second listing.
    std::vector<int> repeated_gate_ids;
    std::string init_light;
};

// The status of a start that fails on its command line or its file.
constexpr int kUsageFailureStatus = 1;
// The status after a configuration error ("catch exception: ").
constexpr int kConfigFailureStatus = 255;

// Checks the arguments and reads the file (argv[1]) with open_config and
// read_config_text (app/config_file.h); argv[2] is the initial colour only
// when it is the one further argument ("red" otherwise). Returns nothing,
// after the line of the step that failed, when there is no argument or the
// file cannot be taken: main then ends with kUsageFailureStatus. Throws
// nothing.
std::optional<ConfigSource> read_config_source(int argc, char** argv);

// Parses the text: strict JSON, no comments. Throws std::runtime_error with
// the JSON library's parse error text, cut before its "; last read:" (which
// would quote the text around the error, perhaps the password). When
// `repeated_members` is given, it gets the name of each member of the
// top-level object that the text gives more than once (the library keeps the
// last), each once, in the order of its second listing.
nlohmann::json parse_config_document(const std::string& text,
                                     std::vector<std::string>* repeated_members = nullptr);

// Reads the broker keys, the optional TLS and availability keys (missing or
// null: not set) and the Barrier map from the parsed `document`, the broker
// password from "mqtt_server_pwd" or from the file "mqtt_server_pwd_file"
// (app/password_file.h; a relative path beside `config_path`), then checks
// every key that the controller reads and the topics, so that a bad setting
// stops the start-up before anything connects or opens the bus. The keys are
// read in the order of app/known_keys.h. Throws, for main to report after
// "catch exception: ":
// - the library's type errors 302 and 305 (302 for "mqtt_server_pwd" when
//   neither it nor "mqtt_server_pwd_file" is set);
// - std::invalid_argument "mqtt_server_ip must be a host name or an address,
//   not a URL" for a value that holds "://";
// - std::runtime_error "mqtt_server_pwd and mqtt_server_pwd_file are both
//   set", and what password_file_path and read_password_file throw (a
//   relative path looked up in $CREDENTIALS_DIRECTORY when that is set);
// - std::out_of_range "mqtt_server_port must be from 1 to 65535", checked on
//   the JSON number before any narrowing (a fraction is dropped);
// - std::runtime_error "KEY: cannot read PATH: REASON" (PATH as
//   tools::printable quotes it) for a TLS file that is set but cannot be
//   read, "mqtt_tls_cert_file: set without mqtt_tls_key_file" (or the
//   reverse), "mqtt_tls_cert_file: set without mqtt_tls_ca_file";
// - what build_barrier_map, gate::read_controller_settings and check_topics
//   (app/topic_checks.h) throw.
// When `gate_entry` is given, it holds, after a throw, the position of the
// "barrier_num_map" entry whose reading threw (see build_barrier_map), 0 when
// no entry's reading did.
ServiceConfig read_service_config(nlohmann::json document, const std::string& init_light,
                                  const std::string& config_path = {},
                                  std::size_t* gate_entry = nullptr);

// Builds the Barrier map from the value of "barrier_num_map" by range
// iteration (array elements; member values of an object; nothing for null;
// any other value once). Each element's "id" gives the key (converted to int)
// and its compact text; a repeated key keeps the earlier entry, and is added
// once to `repeated_ids` when that is given. Throws type
// error 302 for an "id" that is not a number (null included), 305 for an
// element that is neither object nor null, and std::out_of_range
// ("barrier_num_map id must be from 1 to 247: " and the id's text) for an id
// outside the gate addresses of the bus, checked on the JSON number before
// any narrowing (a fraction is dropped: 7.9 is gate 7). When `entry` is
// given, it holds the position (from 1, in the order visited) of the entry
// of an array or object being read while one is, and 0 otherwise (before the
// first, after the last, for a value that is neither array nor object).
BarrierMap build_barrier_map(const nlohmann::json& barrier_num_map,
                             std::vector<int>* repeated_ids = nullptr,
                             std::size_t* entry = nullptr);

}  // namespace app
