// The configuration's loading as a start and --check-config both run it: the
// parse and the reading of app/config_loading.h, with the warnings of
// app/config_warnings.h written as soon as they are known, so that the
// journal of a start holds the warnings that --check-config gives.
//
// Runs on the process's first thread, before any other thread exists.
#pragma once

#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/config_loading.h"

namespace app {

// Where a loading that threw had come to: the parsed document (nothing when
// the text did not parse) and the position of the "barrier_num_map" entry
// whose reading threw (from 1; 0 when no entry's reading did).
struct LoadingStop {
    std::optional<nlohmann::json> document;
    std::size_t gate_entry = 0;
};

// Parses source.text (parse_config_document) and reads it
// (read_service_config, a relative path beside source.path), writing each
// warning as one line on standard error at warning priority: once the text
// parses, those about unknown keys and then about members given more than
// once; once it loads, those about the password file and then about gate ids
// listed more than once. Throws what those two throw; `stop`, when given,
// then says where.
ServiceConfig load_config(const ConfigSource& source, LoadingStop* stop = nullptr);

}  // namespace app
