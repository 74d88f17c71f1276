// The configuration file on the command line, opened and read as a regular
// file of at most kLargestConfigFile bytes (app/regular_file.h). Each step
// writes its own line when it fails and gives nothing.
//
// Runs on the process's first thread, before any other thread exists.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/regular_file.h"

namespace app {

constexpr std::size_t kLargestConfigFile = 1048576;

// Opens `path` (null: no argument) without blocking and checks it with
// fstat. Gives nothing, after writing its line, when there is no argument
// ("please input config file, such as config.json" on standard output), the
// path does not exist ("file not exist: PATH" on standard error), it cannot be
// opened ("can't open file PATH" on standard error), it is not a regular file
// ("config file is not a regular file: PATH" on standard error) or it holds
// more than kLargestConfigFile bytes ("config file is too large: PATH (N
// bytes, at most 1048576)" on standard error).
std::optional<RegularFile> open_config(const char* path);

// The whole text of `file`, at most kLargestConfigFile bytes. Gives nothing,
// after writing its line, when it has zero bytes ("config file is empty!" on
// standard output), it has grown past the limit since it was opened (the
// too-large line of open_config, N being what was read) or it cannot be read
// ("can't open file PATH" on standard error).
std::optional<std::string> read_config_text(const RegularFile& file);

}  // namespace app
