/*
 * Runs the connection logic of mqtt_dataio::Connection against the simulated broker, without a
 * thread or a socket. Calls from the controller, packets from the broker and ticks of the timeline
 * each go to connection_, which answers with actions, and carry_out performs them on the broker.
 * Performing an action can yield further actions, carried out at once. link_ is the open link, or
 * 0, and process_ tells the ticks of one start from those of another.
 */
#include "simulation/sim_client.h"

#include <algorithm>
#include <iostream>
#include <random>
#include <utility>

#include "simulation/documented.h"
#include "tools/log_line.h"

namespace simulation {

namespace {

using mqtt_dataio::Connection;
using Action = Connection::Action;

// The library's words for what the client is told.
const char* const kRefused = "Connection refused";
const char* const kLost = "The connection was lost.";
const char* const kNotConnected = "Error publishing: The client is not currently connected.";
// The first moment after another.
constexpr Duration kJustAfter = Duration(1);

bool has(const Connection::Actions& actions, Action::Kind kind) {
    return std::any_of(actions.begin(), actions.end(),
                       [kind](const Action& action) { return action.kind == kind; });
}

}  // namespace

SimClient::SimClient(Timeline& timeline, Checker& checker, SimBroker& broker, Random& seeds,
                     const Settings& settings)
    : timeline_(timeline),
      checker_(checker),
      broker_(broker),
      seeds_(seeds),
      quiet_(settings.config().value("quiet", false)) {}

// --- gate::BrokerSide ---

void SimClient::start(const std::string& report_topic, const std::string& control_topic,
                      ControlHandler handler, std::size_t largest) {
    report_topic_ = report_topic;
    control_topic_ = control_topic;
    handler_ = std::move(handler);
    largest_ = largest;
    // Ticks scheduled before this start carry the old number and do nothing. tick_at_ is emptied
    // with them, or schedule_tick would rely on a tick that no longer counts.
    ++process_;
    tick_at_.reset();
    // The seed comes from the run's own draws, over the whole 32-bit range, so each start gets a
    // new one and the run can still be repeated.
    connection_.emplace(std::mt19937(static_cast<std::uint32_t>(seeds_.below(1ULL << 32))));
    connection_->set_quiet(quiet_);
    carry_out(connection_->start(false));
    carry_out(connection_->topic_added(control_topic_));
    schedule_tick();
}

void SimClient::stop() {
    // Cleared first, so that no message reaches the controller while the connection is being
    // ended.
    handler_ = nullptr;
    if (!connection_) {
        return;
    }
    // A killed process says no goodbye: its link is shut without asking the connection for
    // actions. Otherwise the connection chooses how to close, and gets one last tick, as no
    // scheduled one will run after this.
    if (dead_) {
        if (link_ != 0) {
            broker_.shut(link_, true);
            link_ = 0;
        }
    } else {
        carry_out(connection_->stop(timeline_.now()));
        carry_out(connection_->tick(timeline_.now()));
    }
    connection_.reset();
    // A tick still on the timeline would use the connection just destroyed; the new number makes
    // it return first.
    ++process_;
}

void SimClient::subscribe_again() {
    if (connection_) {
        carry_out(connection_->subscribe_again(control_topic_));
    }
}

void SimClient::publish_report(const tools::Bytes& payload) {
    if (dead_) {
        return;
    }
    // The checker learns of the report even if send then finds that it cannot go out.
    checker_.report(timeline_.now(), std::string(payload.begin(), payload.end()));
    if (send(report_topic_, payload, false)) {
        // The controller looks at the presence again when the PUBACK is late.
        timeline_.after(kPubackLate + kJustAfter, [] {});
    }
}

void SimClient::publish_retained(const std::string& topic, const tools::Bytes& payload) {
    if (!dead_) {
        send(topic, payload, true);
    }
}

// Each answer given to the controller is also told to the checker. Without a connection the answer
// is absent.
bool SimClient::present(Time now) {
    const bool present = connection_ && connection_->present(now);
    checker_.presence(now, present);
    return present;
}

bool SimClient::connected() {
    return connection_ && connection_->connected();
}

unsigned long SimClient::connections() {
    return connection_ ? connection_->connections() : 0;
}

bool SimClient::send(const std::string& topic, const tools::Bytes& payload, bool retained) {
    if (!connection_) {
        return false;
    }
    // The connection decides whether the publish may go out, and kPublish among its actions means
    // yes. carry_out skips that action because only this method has the payload.
    const Actions actions = connection_->publish_asked(topic, retained);
    carry_out(actions);
    if (!has(actions, Action::kPublish)) {
        return false;
    }
    if (retained) {
        checker_.retained_published(timeline_.now(), topic, payload);
    }
    const int mid = ++last_mid_;
    broker_.publish(link_, mid, topic, payload, retained);
    // Recorded after the broker has the packet, yet before any PUBACK: the broker calls the client
    // only from the timeline, so not within publish.
    connection_->published(mid, retained ? Connection::Sent::kRetained : Connection::Sent::kCounted,
                           timeline_.now());
    schedule_tick();
    return true;
}

// --- The network's packets ---

void SimClient::connack(bool accepted) {
    // The packet handlers use connection_ unchecked. They rely on the broker delivering nothing to
    // an end that the client has closed, since stop leaves no connection.
    carry_out(connection_->connack(accepted, timeline_.now()));
    schedule_tick();
}

void SimClient::suback(int mid, bool granted) {
    carry_out(connection_->subscription_answered(mid, granted));
    schedule_tick();
}

void SimClient::puback(int mid) {
    connection_->acknowledged(mid);
    schedule_tick();
}

void SimClient::message(const Payload& payload, std::uint64_t publication, bool retained) {
    if (!handler_) {
        return;
    }
    gate::ControlMessage message;
    message.payload = payload.bytes();
    message.retained = retained;
    // The length is taken before the payload may be emptied. With a largest size of 100, a message
    // of 150 bytes arrives empty with length 150, and one of exactly 100 arrives whole.
    message.length = message.payload.size();
    if (message.length > largest_) {
        message.payload.clear();  // not copied, as the client hands it over
    }
    // The two calls to the checker enclose the handler, so what the controller does within it
    // falls between them.
    checker_.delivering(timeline_.now(), payload, retained, publication);
    handler_(message);
    checker_.delivered(timeline_.now());
}

void SimClient::closed(bool refused) {
    // Forgotten before the actions are carried out: one of them may connect again and set link_ to
    // a new link, which clearing it afterwards would lose.
    link_ = 0;
    carry_out(connection_->closed(Connection::Close::kByBroker, refused ? kRefused : kLost,
                                  timeline_.now()));
    schedule_tick();
}

// --- The connection's actions ---

void SimClient::carry_out(const Actions& actions) {
    const Time now = timeline_.now();
    for (const Action& action : actions) {
        switch (action.kind) {
            case Action::kConnect:
            case Action::kReconnect:
                link_ = broker_.connect(*this);
                // The attempt itself is always reported as made; a refusal by the broker's host
                // comes later, through closed.
                carry_out(connection_->attempt_made(true, std::string(), now));
                break;
            case Action::kSubscribe:
            case Action::kSubscribeAgain:
                subscribe(action);
                break;
            case Action::kDisconnect:
                close_link(true);
                break;
            case Action::kDrop:
                close_link(false);
                break;
            case Action::kSay:
            case Action::kWarn:
                mqtt_dataio::write_line(action);
                break;
            case Action::kSayNotConnected:
                tools::LogLine(std::cout, tools::Priority::kWarning) << kNotConnected;
                break;
            case Action::kEnd:
                connection_->thread_ended();
                break;
            case Action::kPublish:
            case Action::kPublishOnline:
            case Action::kPublishOffline:
                break;  // the publish is send's; no availability topic here
        }
    }
}

void SimClient::subscribe(const Action& action) {
    for (const std::string& topic : action.topics) {
        const int mid = ++last_mid_;
        broker_.subscribe(link_, mid, topic);
        // Each topic goes in a SUBSCRIBE of its own, with its own mid. Only a first subscription's
        // mid is given to the connection, not that of one asked again.
        if (action.kind == Action::kSubscribe) {
            connection_->subscription_asked(mid, timeline_.now());
        }
    }
}

// As the library tells it: after the client's own DISCONNECT a close by
// the client; after a shut socket the next pass finds the connection lost.
void SimClient::close_link(bool with_disconnect) {
    if (link_ != 0) {
        if (with_disconnect) {
            broker_.disconnect(link_);
        } else {
            broker_.shut(link_, false);
        }
        link_ = 0;
    }
    // The connection is told even when no link was open. link_ is already 0 by now, so a reconnect
    // among the resulting actions keeps its new link.
    carry_out(connection_->closed(
        with_disconnect ? Connection::Close::kByClient : Connection::Close::kByBroker,
        with_disconnect ? std::string() : kLost, timeline_.now()));
}

void SimClient::schedule_tick() {
    if (!connection_) {
        return;
    }
    const Time deadline = connection_->next_deadline();
    if (deadline == Time::max()) {
        return;
    }
    // At least one tick ahead, so a deadline already past cannot make ticks repeat without time
    // moving on.
    const Time due = std::max(deadline, timeline_.now() + kJustAfter);
    // An earlier tick is enough, as it schedules the next one itself. If 50 is pending and 30 is
    // now due, a second event is added and tick_at_ becomes 30; the event at 50 still runs later,
    // as an extra tick.
    if (tick_at_ && *tick_at_ <= due) {
        return;
    }
    tick_at_ = due;
    const std::uint64_t process = process_;
    timeline_.at(due, [this, process, due] {
        if (process != process_) {
            return;
        }
        // Only the event that tick_at_ stands for empties it; an extra one must not make a pending
        // tick forgotten.
        if (tick_at_ == due) {
            tick_at_.reset();
        }
        carry_out(connection_->tick(timeline_.now()));
        schedule_tick();
    });
}

}  // namespace simulation
