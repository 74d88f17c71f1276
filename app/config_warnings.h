// The warnings about a configuration that still loads: members that no known
// key names (app/known_keys.h), with the closest known key when one is near,
// members given more than once, what a password file holds that a password
// seldom does, and gate ids listed more than once. A start and --check-config
// write them alike (app/config_load.h). Pure: any thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace app {

// One line for each member of the object `config` that is not a known key,
// in the order of the members: "unknown key NAME ignored (did you mean
// KEY?)" when a known key is near NAME (see closest_known_key), "unknown key
// NAME ignored" otherwise, NAME as tools::printable quotes it. Nothing for a
// document that is not an object.
std::vector<std::string> unknown_key_warnings(const nlohmann::json& config);

// The known key nearest to `name`, letter case aside, when it is at most 2
// edits away or, for a longer key, at most a third of its length (an edit
// inserts, removes or replaces one character, or swaps two neighbours); the
// earlier key in reading order on a tie. Null when none is that near.
const char* closest_known_key(const std::string& name);

// "key NAME is given twice; the last counts" for each of `names`, NAME as
// tools::printable quotes it.
std::vector<std::string> repeated_member_warnings(const std::vector<std::string>& names);

// For `password`, read from the password file at `path` (empty: none), in
// this order: "mqtt_server_pwd_file PATH starts with a byte order mark" when
// it starts with UTF-8's, "mqtt_server_pwd_file PATH holds a carriage
// return" when it holds a CR (that of a "\r\n" line end is not part of it);
// PATH as tools::printable quotes it. The start-up takes it as it is.
std::vector<std::string> password_file_warnings(const std::string& path,
                                                const std::string& password);

// "gate id N is listed twice" for each of `ids`.
std::vector<std::string> repeated_gate_warnings(const std::vector<int>& ids);

}  // namespace app
