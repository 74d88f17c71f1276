// The controller's state file, "state.json" in the working directory beside
// the exit log: the accepted control requests (gate/request_history.h),
// across restarts of the service.
//
// Owns nothing but its path. The controller's polling loop (main thread)
// saves it; the constructor of the controller loads it. No lock.
#pragma once

#include <string>

#include "gate/environment.h"
#include "gate/request_history.h"

namespace gate {

// "state.json", beside the exit log.
extern const char* const kStateFilePath;

class StateFile : public StateStore {
  public:
    explicit StateFile(std::string path);

    // The history kept in the file. A missing file is no error and gives an
    // empty history; one that cannot be read or parsed is ignored with
    // "state file PATH ignored: REASON" on standard error.
    RequestHistory load() override;

    // Writes `text` whole or not at all: a temporary file beside it, flushed
    // to the device, then renamed over it. A failure is named on standard
    // error ("state file PATH not written: REASON"); what was there stays.
    void save(const std::string& text) override;

  private:
    const std::string path_;
};

}  // namespace gate
