// Which control requests the controller has accepted, so that a retained
// request that the broker sends again (for every new subscription: after each
// reconnection and each restart of the service) is told apart: the standing
// order, obeyed again; a new order, obeyed; or an order that a later one has
// replaced, ignored.
//
// A request is remembered by the digest of its payload (the first 128 bits of
// its SHA-256), the last accepted first, up to 1,024 of them; the state file
// keeps them across restarts. Pure: no I/O and no lock. The controller owns
// one under its exclusion.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "tools/bytes.h"

namespace gate {

using RequestDigest = std::array<unsigned char, 16>;

// The digest of a request's payload, byte for byte.
RequestDigest request_digest(const tools::Bytes& payload);

class RequestHistory {
  public:
    // How many accepted requests are remembered, the last one included.
    static constexpr std::size_t kRemembered = 1024;

    // What a retained request is, by its digest.
    enum class Retained {
        kStandingOrder,  // the last accepted request: obey it again
        kNew,            // never accepted (or forgotten): obey it
        kStale,          // accepted before, and another one since: ignore it
    };
    Retained judge(const RequestDigest& digest) const;

    // A request was accepted: it becomes the last one, and the oldest beyond
    // kRemembered is forgotten.
    void accepted(const RequestDigest& digest);

    // Counts the changes of what is remembered, so that a saver can tell
    // whether its copy is behind.
    unsigned long changes() const { return changes_; }

    // The state file's text: {"accepted_requests": [hex digests, the last
    // accepted first]}.
    std::string to_state() const;
    // Reads a state file's text, of this form or of the earlier one, which
    // kept the hexadecimal payload of the one retained request taken
    // ({"retained_control_request": "..."}): that request counts as accepted
    // before, but not as the last. Throws std::exception (the JSON library's
    // parse error, or "not a state file") for any other text.
    static RequestHistory from_state(const std::string& text);

  private:
    std::optional<RequestDigest> last_;
    std::deque<RequestDigest> earlier_;  // the newest first
    unsigned long changes_ = 0;
};

}  // namespace gate
