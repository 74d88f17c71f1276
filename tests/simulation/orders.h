// simulation::OrderModel: the rule of the control requests, kept apart from
// the controller's own code, with facts of the simulated world (each
// message's publication, what the broker holds):
// - an accepted request is one whose "id" matched and whose "status" is a
//   string; every acceptance is remembered, without a bound, with the
//   digest of its payload and the publication it came in;
// - a message without the retain flag is taken as it is;
// - a message with the flag is obeyed when its digest is that of the last
//   accepted request (the standing order) or of no accepted request (a new
//   order); it is ignored when its very publication was accepted before and
//   another request since (the broker's copy of a replaced order); and
//   either is right when it is another publication with the bytes of an
//   order accepted before and replaced (published again with the same
//   bytes: the controller may not be able to tell it from the copy).
// The colour of a status text: ASCII letters folded to lower case, then
// "green" 1, "yellow" 2, "red" 3; any other text no colour, 0. Owned by the
// checker; one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "simulation/scenario.h"

namespace simulation {

class OrderModel {
  public:
    enum class Outcome {
        kObeyed,    // accepted: its colour is commanded
        kIgnored,   // "retained control request already taken, ignored"
        kRefused,   // not a request: its id, its status, its JSON, its depth
        kEither,    // obeyed or ignored
        kHeldOver,  // nothing now: the failsafe's outage holds it over
    };

    // What the controller must do with `payload` (whose digest is `digest`)
    // of `publication`, arriving with the retain flag `retained`.
    Outcome judge(const std::string& digest, const Payload& payload, bool retained,
                  std::uint64_t publication) const;
    // An obeyed request was accepted.
    void accepted(const std::string& digest, std::uint64_t publication);
    // Whether this publication was accepted.
    bool accepted_before(const std::string& digest, std::uint64_t publication) const;

    // The digest of the last accepted request; "" before any.
    std::string last() const { return log_.empty() ? "" : log_.back().digest; }
    // A new controller starts on `remembered` (the state file's digests, the
    // last accepted first): what it does not hold was never accepted for it.
    void restore(const std::deque<std::string>& remembered);

    // The digest of a payload in hexadecimal: the first 128 bits of its
    // SHA-256, as the state file writes it.
    static std::string digest(const tools::Bytes& payload);
    static int colour(const std::string& status);
    // 1 "green", 2 "yellow", 3 "red", any other "unknown".
    static std::string colour_text(int colour);

  private:
    struct Acceptance {
        std::string digest;
        std::uint64_t publication;
    };

    std::vector<Acceptance> log_;  // in their order
};

}  // namespace simulation
