// Which retained control request has been taken already, so that the
// retained message that the broker sends again for every new subscription
// (after each reconnection, after each restart of the service) does not
// command its colour again over the requests that came after it.
//
// Owns the payload of the last retained request taken, kept across restarts
// in a small state file, and the payload of the last request taken in this
// run (a retained message published while the service is subscribed comes
// as a plain one). The controller owns one; the MQTT network thread alone
// uses it, so it has no lock.
#pragma once

#include <string>
#include <vector>
#include "tools/bytes.h"

namespace gate {

// "state.json" in the working directory, beside the exit log.
extern const char* const kStateFilePath;

class RetainedRequests {
  public:
    using Payload = tools::Bytes;

    explicit RetainedRequests(std::string path);

    // Reads the state file. A missing file is no error; one that cannot be
    // read or parsed is ignored with "state file PATH ignored: REASON" on
    // standard error, and replaced at the next retained request taken.
    void load();

    // A request that is not retained is taken.
    void take_live(const Payload& payload);

    // A retained request arrived. False when its payload is that of the last
    // retained request taken or of the last request taken: it has been taken
    // already. True otherwise: it is taken, and kept in the state file
    // (written whole: a temporary file, then a rename). A state file that
    // cannot be written is named on standard error ("state file PATH not
    // written: REASON"); the request is still remembered in this run.
    bool take_retained(const Payload& payload);

  private:
    void remember_retained(const Payload& payload);
    void save() const;

    const std::string path_;
    Payload last_retained_;
    bool have_retained_ = false;
    Payload last_taken_;
    bool have_taken_ = false;
};

}  // namespace gate
