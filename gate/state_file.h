// The controller's state file, "state.json" in the working directory beside
// the exit log: the accepted control requests (gate/request_history.h),
// across restarts of the service.
//
// Owns nothing but its path. The constructor of the controller loads it
// (through gate::StateSaver, gate/state_saver.h) and the state saver's thread
// writes it; tell_save writes a save's line from any thread. No lock.
#pragma once

#include <optional>
#include <string>

#include "gate/request_history.h"
#include "gate/save_retry.h"

namespace gate {

// "state.json", beside the exit log.
extern const char* const kStateFilePath;

class StateFile {
  public:
    explicit StateFile(std::string path);

    const std::string& path() const { return path_; }

    // The history kept in the file. A missing file is no error and gives an
    // empty history; one that cannot be read or parsed is ignored with
    // "state file PATH ignored: REASON" on standard error.
    RequestHistory load();

    // Writes `text` whole or not at all: a temporary file beside it, flushed
    // to the device, then renamed over it. None when it is written, else the
    // reason (the system's text); what was there stays. Writes no line.
    std::optional<std::string> write(const std::string& text);

  private:
    const std::string path_;
};

// The line `line` of the state file at `path`: "state file PATH not written:
// REASON" on standard error (warning), "state file PATH written again" on
// standard output; nothing for SaveRetry::Line::kNone.
void tell_save(const std::string& path, SaveRetry::Line line, const std::string& reason);

}  // namespace gate
