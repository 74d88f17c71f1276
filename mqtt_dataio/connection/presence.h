// mqtt_dataio::Presence: whether the broker is there, judged from the events
// of one connection at a time. Pure: no I/O, no clock of its own (every time
// is passed in), no lock; its owner (the client) guards it.
//
// The broker is present while
// - a connection is up (accepted, not lost since),
// - every subscription asked on that connection has been granted (none asked:
//   nothing to wait for), and
// - no publish counted on it has gone unacknowledged for more than 5 s.
// A publish unacknowledged for more than 10 s means the connection is to be
// given up (given_up). A lost connection forgets its subscriptions and
// publishes; events that belong to no connection (a subscription or publish
// told while none is up, an answer to a message id never told) change nothing.
#pragma once

#include <chrono>
#include <map>

namespace mqtt_dataio {

class Presence {
  public:
    using Clock = std::chrono::steady_clock;

    // An acknowledgement outstanding longer than this: the broker is not present.
    static constexpr Clock::duration kAcknowledgementLate = std::chrono::seconds(5);
    // ... and longer than this: the connection is given up.
    static constexpr Clock::duration kAcknowledgementGivenUp = std::chrono::seconds(10);

    // The broker accepted a connection (CONNACK 0).
    void connection_accepted();
    // A SUBSCRIBE with message id `mid` went out on the connection at `asked`.
    void subscription_asked(int mid, Clock::time_point asked);
    // Its SUBACK: every topic granted, or not.
    void subscription_answered(int mid, bool granted);
    // A counted publish with message id `mid` went out at `sent`.
    void published(int mid, Clock::time_point sent);
    // Its acknowledgement (PUBACK) came.
    void acknowledged(int mid);
    // The connection ended, for whatever reason.
    void connection_lost();

    bool present(Clock::time_point now) const;
    // A publish has been unacknowledged for more than kAcknowledgementGivenUp.
    bool given_up(Clock::time_point now) const;
    // The moment after which given_up turns true; Clock::time_point::max()
    // while nothing is unacknowledged.
    Clock::time_point given_up_after() const;
    // When the oldest subscription still without its SUBACK was asked;
    // Clock::time_point::max() while none is.
    Clock::time_point oldest_unanswered_subscription() const;

  private:
    // How long the oldest unacknowledged publish has waited; zero for none.
    Clock::duration longest_wait(Clock::time_point now) const;

    bool connected_ = false;
    bool refused_ = false;                                       // a subscription was not granted
    std::map<int, Clock::time_point> unanswered_subscriptions_;  // message id: asked
    std::map<int, Clock::time_point> unacknowledged_;            // message id: sent
};

}  // namespace mqtt_dataio
