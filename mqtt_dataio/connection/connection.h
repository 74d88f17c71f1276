// mqtt_dataio::Connection: the life of the client's connection to the broker,
// decided from its events. Pure: no I/O, no clock of its own (every time is
// passed in), its random source given, no lock. Its owner calls it and
// carries its actions out, in their order, over its transport: the client
// (mqtt_dataio/client.h) with libmosquitto, from any thread with its own
// state lock held; the deterministic simulation with its simulated broker,
// in its one thread.
//
// The life:
// - start: the first attempt (kConnect).
// - A failed attempt or a lost connection: a wait of 1 s, 2 s, 4 s ... up to
//   30 s (back to 1 s after an accepted connection), each drawn between half
//   of it and all of it, then a new attempt (kReconnect) on the next tick.
// - An accepted CONNACK: connected; every topic told (topic_added) is
//   subscribed, then "online" goes out when availability is on. A topic told
//   while connected is subscribed at once.
// - The broker's presence (Presence) is kept from the subscriptions, the
//   counted publishes and their answers; a counted publish unacknowledged for
//   more than 10 s drops the socket (kDrop), and the close that follows reads
//   "mqtt disconnected: no acknowledgement for 10 s". Any other close of a
//   connection by the broker or the keep-alive reads "mqtt disconnected: "
//   and why; the client's own close says nothing.
// - stop: "offline" when connected with availability on, the DISCONNECT; the
//   network loop runs on until the connection is closed (1 s at most) and
//   then ends (kEnd); thread_ended makes it down for good.
//
// - A connection that the broker closes within 10 s of its CONNACK counts as
//   a failed attempt: the back-off goes on growing instead of starting again
//   at 1 s (a broker whose permissions refuse a topic accepts, then closes at
//   the first refused publish or subscribe). After three such closes in a
//   row, once until a connection lives 10 s: "broker closes the connection
//   right after accepting it: check its permissions for TOPICS and that no
//   other client uses the client id ID" (kWarn). The client's own drop for an
//   overdue acknowledgement is a loss like any other.
// - A subscription that the broker refuses in its SUBACK: the client
//   disconnects (kDisconnect) and tries again with the growing back-off; such
//   a connection is never present.
//
// - No answer is an answer too. An attempt made (attempt_made) without a
//   CONNACK within 10 s is over: "mqtt connection attempt got no CONNACK in
//   10 s" (kSay), the socket dropped (kDrop), the next attempt after the
//   growing back-off, which resolves the broker's name again. A subscription
//   told with subscription_asked without its SUBACK within 10 s ends the
//   connection the same way: "mqtt subscription got no SUBACK in 10 s",
//   kDrop, the back-off growing as after a refusal. A subscription asked
//   again (kSubscribeAgain) is not waited for. Both count from the time
//   passed with the event, and next_deadline() names the moment.
// - Every failed attempt says why (kWarn): "mqtt connection failed: REASON",
//   REASON as the client gives it with the event that ended the attempt (a
//   call that failed, a pass that found no connection, a close before an
//   accepted CONNACK, a refused CONNACK's close), once until the reason
//   changes or a connection is accepted. An attempt given up for want of its
//   CONNACK says only its own line and leaves the last reason as it was.
#pragma once

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mqtt_dataio/connection/presence.h"

namespace mqtt_dataio {

class Connection {
  public:
    using Clock = std::chrono::steady_clock;

    // Between the attempts: from the first wait to the longest.
    static constexpr Clock::duration kFirstRetry = std::chrono::seconds(1);
    static constexpr Clock::duration kLongestRetry = std::chrono::seconds(30);
    // An attempt is given up when its CONNACK has not come this long after it
    // was made, and a connection when a subscription's SUBACK has not.
    static constexpr Clock::duration kConnackWait = std::chrono::seconds(10);
    static constexpr Clock::duration kSubackWait = std::chrono::seconds(10);
    // A connection closed by the broker sooner than this after its CONNACK
    // counts as a failed attempt.
    static constexpr Clock::duration kShortestLife = std::chrono::seconds(10);
    static constexpr int kQuickClosesToWarn = 3;
    // After a stop, the connection is closed within this or the loop ends anyway.
    static constexpr Clock::duration kStopGrace = std::chrono::seconds(1);

    enum class State {
        kNotStarted,
        kConnecting,      // an attempt made or under way, no CONNACK yet
        kConnected,       // an accepted CONNACK, not closed since
        kWaitingToRetry,  // until next_deadline()
        kStopping,        // stopped; the network loop runs on until kEnd
        kDown,            // for good
    };

    struct Action {
        enum Kind {
            kConnect,          // the first attempt; its outcome: attempt_made
            kReconnect,        // another attempt on the same handle; attempt_made
            kSubscribe,        // `topics`, each told back with subscription_asked
            kSubscribeAgain,   // `topics`, already granted on this connection
            kPublish,          // the publish asked; told back with published
            kPublishOnline,    // "online" on the availability topic, retained
            kPublishOffline,   // "offline" likewise; told back with published
            kDisconnect,       // the orderly DISCONNECT
            kDrop,             // shut the socket down, no DISCONNECT: the will goes out
            kSay,              // `text`, one line on standard output: the loss, a warning
            kWarn,             // `text`, one line on standard error, a warning: a
                               // failed attempt's reason, the quick closes
            kSayNotConnected,  // the library's "not currently connected" line
            kEnd,              // the network loop ends; thread_ended follows
        };
        Kind kind;
        std::vector<std::string> topics;  // kSubscribe
        std::string text;                 // kSay, kWarn
    };
    using Actions = std::vector<Action>;

    // How a connection was closed.
    enum class Close {
        kByClient,     // the client's own DISCONNECT, or no socket left while stopping
        kByKeepAlive,  // the library's keep-alive found no answer
        kByBroker,     // lost: the broker closed it, or the network did
    };

    // What a publish that went out was.
    enum class Sent {
        kCounted,   // not retained: its acknowledgement counts for the presence
        kRetained,  // a retained state: not counted
        kOffline,   // the stop's "offline": the stop awaits its acknowledgement
    };

    explicit Connection(std::mt19937 random);

    // --- Settings ---
    // With `quiet`, the "not currently connected" line comes once per outage.
    void set_quiet(bool quiet);
    // The client id given to the broker (empty: none) and the availability
    // topic (empty: off), for the line about quick closes.
    void set_names(std::string client_id, std::string availability_topic);

    // --- Events ---
    // The client is set up; availability on or off.
    Actions start(bool availability);
    // A connect or reconnect call returned: `made` when the library has a
    // connection under way, otherwise the attempt failed and `failure` says
    // why.
    Actions attempt_made(bool made, const std::string& failure, Clock::time_point now);
    // A pass of the network loop found no connection: lost, refused, never
    // made, or its TLS handshake failed; `failure` says why.
    Actions pass_failed(const std::string& failure, Clock::time_point now);
    // The broker's CONNACK.
    Actions connack(bool accepted, Clock::time_point now);
    // A kSubscribe's SUBSCRIBE went out with message id `mid` at `now`.
    void subscription_asked(int mid, Clock::time_point now);
    // A refusal gives kDisconnect.
    Actions subscription_answered(int mid, bool granted);
    // A publish on `topic` is asked for; kPublish, kSayNotConnected or nothing.
    Actions publish_asked(const std::string& topic, bool retained);
    void published(int mid, Sent what, Clock::time_point at);
    void acknowledged(int mid);
    // The library tells that the connection closed; `reason` is its text for
    // the result (the loss line's, for kByBroker), or before an accepted
    // CONNACK the attempt's failure.
    Actions closed(Close how, const std::string& reason, Clock::time_point now);
    Actions stop(Clock::time_point now);
    // The time: a retry due, a CONNACK, a SUBACK or an acknowledgement
    // overdue, a stop's end.
    Actions tick(Clock::time_point now);
    void thread_ended();
    // The subscriber table's topics; one told while connected is subscribed.
    Actions topic_added(const std::string& topic);
    void topic_removed(const std::string& topic);
    // A topic of the table to be subscribed again on the connection up, so
    // that the broker sends its retained message again, with the flag;
    // nothing while not connected (the next connection subscribes it anyway).
    // The broker's presence does not wait for its SUBACK; a refusal in it
    // ends the connection as any refusal does.
    Actions subscribe_again(const std::string& topic);

    // --- Queries ---
    State state() const { return state_; }
    bool connected() const { return state_ == State::kConnected; }
    bool present(Clock::time_point now) const;
    // How many connections the broker has accepted.
    unsigned long connections() const { return connections_; }
    // When tick may next act; Clock::time_point::max() for no such time.
    Clock::time_point next_deadline() const;
    bool offline_acknowledged() const { return offline_acknowledged_; }

  private:
    // The connection (or attempt) is over: presence lost, the next attempt
    // scheduled with the back-off.
    void wait_to_retry(Clock::time_point now);
    // An attempt failed for `reason`: its line unless it was the last said.
    Actions attempt_failed(const std::string& reason, Clock::time_point now);
    // No answer came in time: `line`, the socket dropped, a failed attempt.
    Actions give_up(const char* line, Clock::time_point now);
    // When the oldest awaited SUBACK is overdue; max() for none.
    Clock::time_point suback_due() const;
    Clock::duration jittered(Clock::duration delay);
    std::string loss_line(Close how, const std::string& reason) const;
    // A close by the broker of a connection younger than kShortestLife.
    void quick_close(Actions& actions);
    std::string quick_close_line() const;

    std::mt19937 random_;
    State state_ = State::kNotStarted;
    bool availability_ = false;
    bool quiet_ = false;
    std::set<std::string> topics_;
    std::set<std::string> published_topics_;
    std::string client_id_;
    std::string availability_topic_;
    Presence presence_;
    unsigned long connections_ = 0;

    // The back-off: the next wait's bound, whether a connection was accepted
    // since the last failure, and when the next attempt is due.
    Clock::duration retry_delay_ = kFirstRetry;
    bool accepted_since_failure_ = false;
    Clock::time_point retry_at_{};
    // While connecting: whether the attempt was made and awaits its CONNACK,
    // since when; the last failure said since a connection was accepted.
    bool awaiting_connack_ = false;
    Clock::time_point attempt_at_{};
    std::string last_failure_;

    // While connected: when it was accepted, and the socket dropped for want
    // of an acknowledgement.
    Clock::time_point accepted_at_{};
    bool dropped_ = false;
    // Closes by the broker soon after the CONNACK, in a row, and whether
    // their line has been said since a connection last lived kShortestLife.
    int quick_closes_ = 0;
    bool warned_ = false;
    // In this outage, the "not connected" line was said (quiet only).
    bool told_not_connected_ = false;

    // While stopping: when, and whether a connection may still be closing.
    Clock::time_point stop_at_{};
    bool closing_ = false;
    int offline_mid_ = -1;
    bool offline_acknowledged_ = false;
};

// Writes the line of a kSay or kWarn action on its stream, as a warning;
// any other action writes nothing. Any thread.
void write_line(const Connection::Action& action);

}  // namespace mqtt_dataio
