/*
 * Each event handler checks state_, updates the fields that go with it and returns the actions for
 * the caller to carry out, so nothing here touches a socket. Results come back as further events:
 * a connect action is answered by attempt_made, then connack or closed, and losses and failures
 * that lead to a new attempt meet in wait_to_retry. That function schedules retry_at_, which tick
 * later turns into a reconnect. The back-off depends on accepted_since_failure_, so handlers that
 * want it to keep growing clear the flag before wait_to_retry reads it. Events that do not fit the
 * current state mostly return no actions, which lets late reports arrive harmlessly.
 */
#include "mqtt_dataio/connection/connection.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "tools/log_line.h"
#include "tools/printable.h"

namespace mqtt_dataio {

namespace {

using Action = Connection::Action;
using Actions = Connection::Actions;

Action act(Action::Kind kind) {
    return Action{kind, {}, {}};
}

Action subscribe(std::vector<std::string> topics) {
    return Action{Action::kSubscribe, std::move(topics), {}};
}

Action say(std::string text) {
    return Action{Action::kSay, {}, std::move(text)};
}

Action warn(std::string text) {
    return Action{Action::kWarn, {}, std::move(text)};
}

}  // namespace

Connection::Connection(std::mt19937 random) : random_(random) {}

void Connection::set_quiet(bool quiet) {
    quiet_ = quiet;
}

void Connection::set_names(std::string client_id, std::string availability_topic) {
    client_id_ = std::move(client_id);
    availability_topic_ = std::move(availability_topic);
}

Actions Connection::start(bool availability) {
    if (state_ != State::kNotStarted) {
        return {};
    }
    availability_ = availability;
    state_ = State::kConnecting;
    return {act(Action::kConnect)};
}

Actions Connection::attempt_made(bool made, const std::string& failure, Clock::time_point now) {
    if (state_ == State::kStopping) {
        closing_ = false;  // a stop during the attempt: nothing to close in order
        return {};
    }
    // A CONNACK may have been handled before this report, leaving kConnected; starting the CONNACK
    // wait then would be wrong.
    if (state_ != State::kConnecting) {
        return {};
    }
    if (!made) {
        return attempt_failed(failure, now);
    }
    // The 10 s count from here, not from the tick that asked for the attempt, so a slow connect
    // call does not use them up.
    awaiting_connack_ = true;
    attempt_at_ = now;
    return {};
}

// While already waiting to retry this changes nothing, so repeated failed passes do not push
// retry_at_ further away.
Actions Connection::pass_failed(const std::string& failure, Clock::time_point now) {
    if (state_ == State::kStopping) {
        closing_ = false;
    } else if (state_ == State::kConnecting) {
        return attempt_failed(failure, now);
    } else if (state_ == State::kConnected) {
        wait_to_retry(now);
    }
    return {};
}

Actions Connection::attempt_failed(const std::string& reason, Clock::time_point now) {
    wait_to_retry(now);
    // The retry is scheduled either way; only the line is held back. Three attempts failing with
    // "refused", "refused", "timeout" give two lines.
    if (reason == last_failure_) {
        return {};
    }
    last_failure_ = reason;
    return {warn("mqtt connection failed: " + reason)};
}

// Unlike the drop for an overdue acknowledgement in tick, this leaves for kWaitingToRetry at once,
// so the close that follows the drop finds no connection in closed and adds neither a line nor a
// second wait.
Actions Connection::give_up(const char* line, Clock::time_point now) {
    accepted_since_failure_ = false;  // a failed attempt: the back-off goes on growing
    wait_to_retry(now);
    return {say(line), act(Action::kDrop)};
}

Actions Connection::connack(bool accepted, Clock::time_point now) {
    if (state_ != State::kConnecting) {
        return {};
    }
    // Cleared for a refusal too: tick then no longer gives the attempt up, and the close that
    // follows reports the reason through attempt_failed.
    awaiting_connack_ = false;
    if (!accepted) {
        return {};  // a refusal: the library closes the connection next
    }
    last_failure_.clear();
    state_ = State::kConnected;
    accepted_at_ = now;
    ++connections_;
    accepted_since_failure_ = true;
    told_not_connected_ = false;
    presence_.connection_accepted();
    Actions actions;
    if (!topics_.empty()) {
        // The broker forgot the subscriptions with the last connection.
        actions.push_back(subscribe(std::vector<std::string>(topics_.begin(), topics_.end())));
    }
    if (availability_) {
        actions.push_back(act(Action::kPublishOnline));
    }
    return actions;
}

void Connection::subscription_asked(int mid, Clock::time_point now) {
    presence_.subscription_asked(mid, now);
}

Actions Connection::subscription_answered(int mid, bool granted) {
    presence_.subscription_answered(mid, granted);
    if (granted || state_ != State::kConnected) {
        return {};
    }
    // The state stays kConnected until the close arrives. With the next bound at 4 s, that close
    // then waits 2 to 4 s; with the flag still set it would fall back to 0.5 to 1 s.
    accepted_since_failure_ = false;  // the back-off goes on growing
    return {act(Action::kDisconnect)};
}

Actions Connection::publish_asked(const std::string& topic, bool retained) {
    // Recorded before the state is looked at, so the quick-close line can name topics whose
    // publish was asked while not connected.
    published_topics_.insert(topic);
    if (state_ == State::kConnected) {
        return {act(Action::kPublish)};
    }
    if (state_ != State::kConnecting && state_ != State::kWaitingToRetry) {
        return {};  // not started, or stopped: nothing at all
    }
    // A retained state is sent again after the next connection; a quiet
    // client says once per outage that it is not connected.
    if (retained || (quiet_ && told_not_connected_)) {
        return {};
    }
    // Stays false for a client that is not quiet, so each of its unretained publishes in an outage
    // gets the line; connack clears it for the next outage.
    told_not_connected_ = quiet_;
    return {act(Action::kSayNotConnected)};
}

void Connection::published(int mid, Sent what, Clock::time_point at) {
    if (what == Sent::kCounted) {
        presence_.published(mid, at);
    } else if (what == Sent::kOffline) {
        offline_mid_ = mid;
        offline_acknowledged_ = false;
    }
}

void Connection::acknowledged(int mid) {
    presence_.acknowledged(mid);
    if (mid == offline_mid_) {
        offline_acknowledged_ = true;
    }
}

Actions Connection::closed(Close how, const std::string& reason, Clock::time_point now) {
    if (state_ == State::kStopping) {
        closing_ = false;
        return {};
    }
    if (state_ == State::kConnecting) {
        return attempt_failed(reason, now);  // refused, or ended before its CONNACK
    }
    if (state_ != State::kConnected) {
        return {};
    }
    Actions actions;
    if (how != Close::kByClient) {
        actions.push_back(say(loss_line(how, reason)));
    }
    // quick_close must run before wait_to_retry, which reads accepted_since_failure_, and
    // loss_line before it too, since wait_to_retry clears dropped_.
    if (how == Close::kByBroker && !dropped_ && now - accepted_at_ < kShortestLife) {
        quick_close(actions);
    }
    wait_to_retry(now);
    return actions;
}

void Connection::quick_close(Actions& actions) {
    accepted_since_failure_ = false;  // a failed attempt: the back-off goes on growing
    // The count goes on past three while warned_ keeps the line to one; tick resets both once a
    // connection has lived 10 s.
    if (++quick_closes_ >= kQuickClosesToWarn && !warned_) {
        warned_ = true;
        actions.push_back(warn(quick_close_line()));
    }
}

std::string Connection::quick_close_line() const {
    // A set merges the topics, so one both subscribed and published is named once, in sorted
    // order.
    std::set<std::string> topics = topics_;
    topics.insert(published_topics_.begin(), published_topics_.end());
    if (!availability_topic_.empty()) {
        topics.insert(availability_topic_);
    }
    std::string names;
    for (const std::string& topic : topics) {
        names += (names.empty() ? "" : ", ") + tools::printable(topic);
    }
    std::string line =
        "broker closes the connection right after accepting it: check its permissions for " + names;
    if (!client_id_.empty()) {
        line += " and that no other client uses the client id " + tools::printable(client_id_);
    }
    return line;
}

std::string Connection::loss_line(Close how, const std::string& reason) const {
    // Checked first because the client's own drop can be reported as either kind of loss, and the
    // overdue acknowledgement is the real cause.
    if (dropped_) {
        return "mqtt disconnected: no acknowledgement for 10 s";
    }
    if (how == Close::kByKeepAlive) {
        return "mqtt disconnected: keep-alive timeout";
    }
    return "mqtt disconnected: " + reason;
}

Actions Connection::stop(Clock::time_point now) {
    Actions actions;
    switch (state_) {
        case State::kNotStarted:
            state_ = State::kDown;  // no network thread to end
            return actions;
        case State::kStopping:
        case State::kDown:
            return actions;
        case State::kConnected:
            if (availability_) {
                // Must come before the DISCONNECT, after which nothing more can be sent on the
                // connection.
                actions.push_back(act(Action::kPublishOffline));
            }
            closing_ = true;
            break;
        case State::kConnecting:
            closing_ = true;
            break;
        case State::kWaitingToRetry:
            // No connection is up or under way, so the next tick ends the loop without the grace
            // period.
            closing_ = false;
            break;
    }
    actions.push_back(act(Action::kDisconnect));
    presence_.connection_lost();
    stop_at_ = now;
    state_ = State::kStopping;
    return actions;
}

Actions Connection::tick(Clock::time_point now) {
    if (state_ == State::kWaitingToRetry && now >= retry_at_) {
        // awaiting_connack_ is still false here, so no CONNACK deadline runs until attempt_made
        // reports the call's outcome.
        state_ = State::kConnecting;
        return {act(Action::kReconnect)};
    }
    if (state_ == State::kConnecting && awaiting_connack_ && now >= attempt_at_ + kConnackWait) {
        return give_up("mqtt connection attempt got no CONNACK in 10 s", now);
    }
    if (state_ == State::kConnected && now - accepted_at_ >= kShortestLife) {
        quick_closes_ = 0;  // this one lives
        warned_ = false;
    }
    if (state_ == State::kConnected && !dropped_ && now >= suback_due()) {
        return give_up("mqtt subscription got no SUBACK in 10 s", now);
    }
    if (state_ == State::kConnected && !dropped_ && presence_.given_up(now)) {
        // The state stays kConnected so that closed still writes the loss line; the flag keeps
        // later ticks from dropping again.
        dropped_ = true;
        return {act(Action::kDrop)};
    }
    if (state_ == State::kStopping && (!closing_ || now - stop_at_ > kStopGrace)) {
        return {act(Action::kEnd)};
    }
    return {};
}

void Connection::thread_ended() {
    state_ = State::kDown;
}

Actions Connection::topic_added(const std::string& topic) {
    topics_.insert(topic);
    if (state_ != State::kConnected) {
        return {};  // the next accepted connection subscribes it
    }
    return {subscribe({topic})};
}

// No action is returned: the topic is just left out of the next connection's subscriptions and
// refused by subscribe_again.
void Connection::topic_removed(const std::string& topic) {
    topics_.erase(topic);
}

Actions Connection::subscribe_again(const std::string& topic) {
    if (state_ != State::kConnected || topics_.count(topic) == 0) {
        return {};
    }
    return {Action{Action::kSubscribeAgain, {topic}, {}}};
}

bool Connection::present(Clock::time_point now) const {
    return connected() && presence_.present(now);
}

Connection::Clock::time_point Connection::next_deadline() const {
    switch (state_) {
        case State::kWaitingToRetry:
            return retry_at_;
        case State::kConnecting:
            // Without a wait for the CONNACK, the next step comes from an event and not from the
            // time.
            return awaiting_connack_ ? attempt_at_ + kConnackWait : Clock::time_point::max();
        case State::kConnected:
            return dropped_ ? Clock::time_point::max()
                            : std::min(presence_.given_up_after(), suback_due());
        case State::kStopping:
            // With nothing left to close, stop_at_ has already passed, so tick is due at once.
            return closing_ ? stop_at_ + kStopGrace : stop_at_;
        default:
            return Clock::time_point::max();
    }
}

Connection::Clock::time_point Connection::suback_due() const {
    const Clock::time_point asked = presence_.oldest_unanswered_subscription();
    // Adding 10 s to max() would overflow the clock's count, so "none" is passed through
    // unchanged.
    return asked == Clock::time_point::max() ? asked : asked + kSubackWait;
}

void Connection::wait_to_retry(Clock::time_point now) {
    presence_.connection_lost();
    dropped_ = false;
    awaiting_connack_ = false;
    if (accepted_since_failure_) {
        accepted_since_failure_ = false;
        retry_delay_ = kFirstRetry;
    }
    retry_at_ = now + jittered(retry_delay_);
    // Doubled after use, so the bounds run 1, 2, 4, 8, 16 and then 30 s, as 32 is cut to the
    // limit.
    retry_delay_ = std::min<Clock::duration>(retry_delay_ * 2, kLongestRetry);
    state_ = State::kWaitingToRetry;
}

Connection::Clock::duration Connection::jittered(Clock::duration delay) {
    const long long whole = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    // Both ends are included: a bound of 1 s draws from 500 to 1000 ms. The spread keeps clients
    // that lost the same broker from all returning together.
    std::uniform_int_distribution<long long> between(whole / 2, whole);
    return std::chrono::milliseconds(between(random_));
}

void write_line(const Connection::Action& action) {
    if (action.kind == Connection::Action::kSay) {
        tools::LogLine(std::cout, tools::Priority::kWarning) << action.text;
    } else if (action.kind == Connection::Action::kWarn) {
        tools::LogLine(std::cerr, tools::Priority::kWarning) << action.text;
    }
}

}  // namespace mqtt_dataio
