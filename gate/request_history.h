// Which control requests the controller has accepted, so that a retained
// request that the broker sends again (for every new subscription: after each
// reconnection and each restart of the service) is told apart: the standing
// order, obeyed again; a new order, obeyed; or an order that a later one has
// replaced, ignored.
//
// A request is remembered by the digest of its payload (the first 128 bits of
// its SHA-256), the last accepted first; the state file keeps them across
// restarts. The record holds every request that the broker may still hold as
// its retained copy, and only those (besides the last accepted one):
// - The broker sends its retained copy when it takes a subscription, before
//   any message published after that (the topic's messages come in order).
//   So once a message with the retain flag has come, the broker's copy is
//   that message or one that comes after it: the record keeps the last
//   accepted request, that one (when accepted before) and what comes next.
// - When kRenewAt requests have been accepted since the last subscription,
//   the record asks for the control topic to be subscribed again (the broker
//   then sends its copy, if it has one, after the messages it holds for the
//   service already), and forgets the requests accepted before the
//   subscription it asked for the time before, if that was kRetainedPatience
//   ago or more: that subscription's copy has come meanwhile, or the broker
//   had none. (A new connection's subscription needs no patience: with a
//   clean session the broker holds nothing for it before its copy.)
// It holds at most kRemembered digests: beyond them (more than 768 requests
// accepted within kRetainedPatience, or a record loaded from an earlier
// state file) it forgets its oldest.
//
// Pure: no I/O and no lock. The controller owns one under its exclusion.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "gate/clock.h"
#include "gate/colour.h"
#include "tools/bytes.h"

namespace gate {

using RequestDigest = std::array<unsigned char, 16>;

// The digest of a request's payload, byte for byte.
RequestDigest request_digest(const tools::Bytes& payload);

// The colour last commanded and what commanded it, which the record keeps
// for a controller that resumes its colour at a start.
struct Commanded {
    enum class By { kRequest, kFailsafe, kInitial };
    Colour colour = Colour::kUnknown;
    By by = By::kInitial;
    bool operator==(const Commanded& other) const {
        return colour == other.colour && by == other.by;
    }
};

class RequestHistory {
  public:
    // Accepted since the last subscription, before the record asks for one.
    static constexpr std::size_t kRenewAt = 256;
    // How long after a subscription asked for its copy may still come.
    static constexpr Clock::duration kRetainedPatience = std::chrono::seconds(10);
    // The most digests held, the last accepted request included.
    static constexpr std::size_t kRemembered = 1024;

    // What a retained request is, by its digest.
    enum class Retained {
        kStandingOrder,  // the last accepted request: obey it again
        kNew,            // never accepted (or forgotten): obey it
        kStale,          // accepted before, and another one since: ignore it
    };
    Retained judge(const RequestDigest& digest) const;
    // The last accepted request; none before any.
    const std::optional<RequestDigest>& last() const { return last_; }

    // A request was accepted: it becomes the last one.
    void accepted(const RequestDigest& digest);
    // A message with the retain flag and this digest was judged (and taken,
    // when it was to be): of the requests accepted before, only it stays.
    void retained_delivered(const RequestDigest& digest);
    // Whether the control topic is to be subscribed again at `now`: kRenewAt
    // requests have been accepted since the last subscription, and, if that
    // would forget any, the one asked for last was asked kRetainedPatience
    // ago or more.
    bool renewal_due(Clock::time_point now) const;
    // The subscription is asked for at `now` (or, with no connection, the
    // next connection's comes before any request): what was accepted before
    // the one asked for last time is forgotten.
    void renewal_asked(Clock::time_point now);

    // The colour last commanded, kept only for a controller that resumes
    // it; none when never set (or read from a file without it).
    void commanded(const Commanded& commanded);
    const std::optional<Commanded>& commanded() const { return commanded_; }

    // Counts the changes of what is remembered, so that a saver can tell
    // whether its copy is behind.
    unsigned long changes() const { return changes_; }

    // The state file's text: {"accepted_requests": [hex digests, the last
    // accepted first]}, and with a colour kept, "commanded": {"by":
    // "request"|"failsafe"|"initial", "colour": "green"|"yellow"|"red"|
    // "unknown"}.
    std::string to_state() const;
    // Reads a state file's text, of this form or of the earlier one, which
    // kept the hexadecimal payload of the one retained request taken
    // ({"retained_control_request": "..."}): that request counts as accepted
    // before, but not as the last. Everything read was accepted before the
    // start's subscription. A "commanded" member that is not of its form is
    // left out (no colour kept). Throws std::exception (the JSON library's
    // parse error, or "not a state file") for any other text.
    static RequestHistory from_state(const std::string& text);

  private:
    std::size_t size() const { return earlier_.size() + (last_ ? 1 : 0); }
    // The earlier requests beyond the first `kept` are forgotten.
    void keep_earlier(std::size_t kept);

    std::optional<RequestDigest> last_;
    std::deque<RequestDigest> earlier_;  // the newest first
    // How many of the oldest (the last accepted one counted as the newest)
    // were accepted before the last subscription.
    std::size_t before_subscription_ = 0;
    std::optional<Clock::time_point> asked_at_;  // the last subscription asked for
    std::optional<Commanded> commanded_;
    unsigned long changes_ = 0;
};

}  // namespace gate
