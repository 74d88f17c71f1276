// The entry point's --version option. Runs on the process's first thread,
// first thing in main.
#pragma once

namespace app {

// When "--version" is the one argument, writes "barrier-gate VERSION" on
// standard output and returns true: main then ends with status 0, before it
// registers the exit log, so that no exit-log line is written. Returns false,
// writing nothing, for any other command line.
bool answer_version_option(int argc, char** argv);

}  // namespace app
