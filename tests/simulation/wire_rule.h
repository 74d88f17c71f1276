// simulation::WireRule: one exchange at a time on the gate bus, judged by
// what the simulated bus knows. An exchange begins with a command frame and
// ends with a reply that the controller may take as its answer, once t3.5 of
// silence has followed the reply's last byte, or with the response
// time-out; a frame written before that is a frame on the wire while an
// exchange is under way. A reply answers an exchange when its checksum
// passes, its gate is the exchange's, it answers that frame or an earlier
// one of the same command (the controller cannot tell them apart), it began
// after the frame went out, and it carries its gate's address, or the
// controller does not check the address; or, with the address checked, it
// began after the frame and is another gate's carrying this gate's address,
// which cannot be told from its own (and, while findings.h says so, a
// reply of its gate to the same command that came just before the frame and
// was not read yet). A new bus device (or a new
// controller) begins without an exchange. Owned by the checker; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "simulation/scenario.h"

namespace simulation {

// A reply on the wire whose checksum passes, as the bus knows it.
struct WireReply {
    int address = 0;            // the address it carries
    int sender = 0;             // the gate that sent it
    bool status = false;        // a status reply (function 3), else a refusal
    std::uint64_t answers = 0;  // the number of the frame its gate heard
    unsigned value = 0;         // the value that frame commanded
    Time began{};               // its first byte on the wire
};

class WireRule {
  public:
    // `taking`: the longest from a reply's last byte to the loop taking it.
    WireRule(Duration response_timeout, bool check_reply_address, Duration taking)
        : response_timeout_(response_timeout),
          check_reply_address_(check_reply_address),
          taking_(taking) {}

    void reset() { open_.reset(); }
    // Frame `number`, for `address` and commanding `value`, reached the wire
    // at `now`: what it broke, if anything. It begins the next exchange.
    std::optional<std::string> frame(Time now, std::uint64_t number, int address, unsigned value);
    // Whether the controller may take `reply` as its gate's own.
    bool own(const WireReply& reply) const {
        return reply.address == reply.sender || !check_reply_address_;
    }
    // Whether `reply` answers the exchange under way at `now`, still
    // unanswered.
    bool answers_exchange(Time now, const WireReply& reply) const;
    // `reply` has its last byte readable at `now`.
    void good_reply(Time now, const WireReply& reply);
    // An exchange is under way at `now`.
    bool under_way(Time now) const;

  private:
    struct Exchange {
        Time sent;
        std::uint64_t number;
        int address;
        unsigned value;
        std::optional<Time> answered;
    };

    // Whether the frame `number` for `address` commanding `value` at `now` is
    // taken as answered by a reply come just before it and not read yet
    // (findings.h).
    bool answered_unread(Time now, int address, unsigned value) const;

    const Duration response_timeout_;
    const bool check_reply_address_;
    const Duration taking_;
    std::optional<Exchange> open_;
    std::optional<WireReply> last_reply_;
    Time last_reply_at_{};
};

}  // namespace simulation
