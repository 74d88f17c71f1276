// The entry point's options that answer without starting the service:
// --version, --help (or -h) and --check-config CONFIG. Runs on the process's
// first thread, first thing in main, before the exit log is registered, so
// that none of them writes an exit-log line.
#pragma once

#include <optional>

namespace app {

// For "--version" alone: "barrier-gate VERSION" on standard output, status 0.
// For "--help" or "-h" alone: the command lines, where the configuration
// keys are described, and one line for each known key (its name, type, range
// and default, app/known_keys.h), on standard output, status 0.
// For "--check-config CONFIG": every check of the start-up (the file, the
// parse, every key and range, the TLS files, the password file, the topics)
// without connecting or opening the bus; the status a start would have
// failed with and its line in the words of app/check_refusal.h, or
// "configuration ok" on standard output and status 0. Before that last line,
// on standard error, the warnings that load_config writes for a start too
// (app/config_load.h).
// Nothing, writing nothing, for any other command line: the first argument is
// then a configuration path.
std::optional<int> answer_option(int argc, char** argv);

}  // namespace app
