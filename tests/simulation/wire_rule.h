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
// reply of its gate to a frame that a controller before the last restart
// sent). A new bus device (or a new controller) begins without an exchange.
// Owned by the checker; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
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
    WireRule(Duration response_timeout, bool check_reply_address)
        : response_timeout_(response_timeout), check_reply_address_(check_reply_address) {}

    void reset() { open_.reset(); }
    // A new controller: the frames from now on are its own.
    void controller_started() {
        reset();
        first_of_controller_.reset();
        behind_.clear();
    }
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
    // `reply` has its last byte readable at `now`. Returns the value of the
    // exchange it is taken for the answer of, when that differs from what
    // the gate answered (findings.h).
    std::optional<unsigned> good_reply(Time now, const WireReply& reply);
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

    const Duration response_timeout_;
    const bool check_reply_address_;
    std::optional<Exchange> open_;
    // Whether `reply` is a late answer that the controller, not knowing the
    // frames of the one before it, takes for the exchange's (findings.h).
    bool taken_after_restart(const WireReply& reply) const;

    // The number of the first frame of the controller now running.
    std::optional<std::uint64_t> first_of_controller_;
    // The gates whose later replies the controller may take for the answers
    // to their next frames, since one was taken so after a restart.
    std::set<int> behind_;
};

}  // namespace simulation
