// simulation::OrderModel: the rule of the control requests, as the
// standing-orders issue states it, kept apart from the controller's own code:
// - an accepted request is one whose "id" matched and whose "status" is a
//   string; the digest of every accepted request's payload is remembered,
//   the last accepted first, the last 1,024 of them (an order accepted again
//   moves to the front: 1,024 different orders are remembered);
// - a message with the retain flag is obeyed when its digest is that of the
//   last accepted request (the standing order) or is not remembered (a new
//   order), and ignored when it was accepted before and another since;
// - a message without the flag is taken as it is.
// The colour of a status text: ASCII letters folded to lower case, then
// "green" 1, "yellow" 2, "red" 3; any other text no colour, 0. Owned by the
// checker; one thread.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "simulation/scenario.h"

namespace simulation {

class OrderModel {
  public:
    static constexpr std::size_t kRemembered = 1024;

    enum class Outcome {
        kObeyed,   // accepted: its colour is commanded
        kIgnored,  // "retained control request already taken, ignored"
        kRefused,  // not a request: its id, its status, its JSON, its depth
    };

    // What the controller must do with `payload` (whose digest is `digest`)
    // arriving with the retain flag `retained`.
    Outcome judge(const std::string& digest, const Payload& payload, bool retained) const;
    // An obeyed request was accepted.
    void accepted(const std::string& digest);

    // The digests remembered, the last accepted first.
    const std::deque<std::string>& remembered() const { return remembered_; }
    void restore(std::deque<std::string> remembered) { remembered_ = std::move(remembered); }

    // The digest of a payload in hexadecimal: the first 128 bits of its
    // SHA-256, as the state file writes it.
    static std::string digest(const tools::Bytes& payload);
    static int colour(const std::string& status);
    // 1 "green", 2 "yellow", 3 "red", any other "unknown".
    static std::string colour_text(int colour);

  private:
    bool remembered_before(const std::string& digest) const;

    std::deque<std::string> remembered_;
};

}  // namespace simulation
