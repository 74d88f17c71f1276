// The broker password taken from the file that "mqtt_server_pwd_file" names,
// so that the configuration need not hold it and systemd can hand it over as
// a credential. The file is read like the configuration file
// (app/regular_file.h), at most kLargestPasswordFile bytes, and must not be
// readable by others than its owner and group. The password never appears in
// what is thrown.
//
// Runs on the process's first thread, before any other thread exists.
#pragma once

#include <cstddef>
#include <string>

namespace app {

constexpr std::size_t kLargestPasswordFile = 4096;

// Where `configured`, the value of "mqtt_server_pwd_file", is looked up: an
// absolute path as it is; a relative one in `credentials_directory`
// ($CREDENTIALS_DIRECTORY) when that is given and not empty, else in the
// directory of `config_path`, the configuration file's path as given on the
// command line (the working directory when it names no directory). Throws
// std::invalid_argument ("mqtt_server_pwd_file must not contain ..") for a
// path with a ".." component.
std::string password_file_path(const std::string& configured, const std::string& config_path,
                               const char* credentials_directory);

// The first line of the file at `path`, without its line end ("\n" or
// "\r\n"); any further lines are ignored. Throws std::runtime_error
// "mqtt_server_pwd_file PATH " (PATH as tools::printable quotes it)
// followed by "does not exist", "is not a regular file", "cannot be read:
// REASON", "is too large (N bytes, at most 4096)", "is readable by others",
// "is empty", "starts with an empty line" or, for a first line that holds
// one, "holds a NUL byte".
std::string read_password_file(const std::string& path);

}  // namespace app
