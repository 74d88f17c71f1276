// The connection's life alone: scripts of events, each with the actions it
// must give, and questions with their answers; times are passed in, nothing
// waits, the random source is seeded.
#include "mqtt_dataio/connection/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using mqtt_dataio::Connection;
using Clock = Connection::Clock;
using State = Connection::State;
using std::chrono::milliseconds;

// Handed in as the library's reason with each scripted close. The lines expected after a close by
// the broker end with it, while those for the keep-alive or a missing acknowledgement have a text
// of their own.
const std::string kLost = "The connection was lost.";
// The failures that the steps tell: a connect call's, a pass's.
const std::string kRefused = "Connection refused";
const std::string kHandshake = "certificate verify failed";
// The leading "warn" or "say" is not part of the message. describe() puts it there to tell a kWarn
// action from a kSay one, so a line given with the wrong kind fails the comparison.
const std::string kRefusedLine = "warn mqtt connection failed: " + kRefused;
const std::string kHandshakeLine = "warn mqtt connection failed: " + kHandshake;
const std::string kNoConnack = "say mqtt connection attempt got no CONNACK in 10 s";
const std::string kNoSuback = "say mqtt subscription got no SUBACK in 10 s";

// An action as a line of text: its kind, then its topics or text.
std::string describe(const Connection::Action& action) {
    switch (action.kind) {
        case Connection::Action::kConnect:
            return "connect";
        case Connection::Action::kReconnect:
            return "reconnect";
        case Connection::Action::kSubscribe:
        case Connection::Action::kSubscribeAgain: {
            std::string text =
                action.kind == Connection::Action::kSubscribe ? "subscribe" : "subscribe again";
            // Topics are joined in the order the action holds them, so the expected text checks
            // their order as well as their presence.
            for (const auto& topic : action.topics) {
                text += " " + topic;
            }
            return text;
        }
        case Connection::Action::kPublish:
            return "publish";
        case Connection::Action::kPublishOnline:
            return "online";
        case Connection::Action::kPublishOffline:
            return "offline";
        case Connection::Action::kDisconnect:
            return "disconnect";
        case Connection::Action::kDrop:
            return "drop";
        case Connection::Action::kSay:
            return "say " + action.text;
        case Connection::Action::kWarn:
            return "warn " + action.text;
        case Connection::Action::kSayNotConnected:
            return "not connected";
        case Connection::Action::kEnd:
            return "end";
    }
    // Reached only by a kind outside the cases above. Such an action shows up as "?" in the
    // comparison instead of passing unnoticed.
    return "?";
}

// Comparing lists of text makes a failure readable and checks the number and order of the actions.
// An empty list means that the event must give no action.
std::vector<std::string> describe(const Connection::Actions& actions) {
    std::vector<std::string> lines;
    for (const auto& action : actions) {
        lines.push_back(describe(action));
    }
    return lines;
}

// One step of a script: an event at a time with the actions it must give, or
// a question and its answer.
struct Step {
    // The kinds before kState are events and go through apply(). Those from kState on are
    // questions, which run() answers itself. A new event needs a case in apply(), and a new
    // question one in run(), or the step fails as "not an event".
    enum Kind {
        kStart,  // `flag`: availability
        kQuiet,
        kAttemptMade,  // `flag`: made; `text`: the failure
        kPassFailed,   // `text`: the failure
        kConnack,      // `flag`: accepted
        kAsked,
        kAnswered,      // `flag`: granted
        kPublishAsked,  // `flag`: retained
        kSent,          // `sent`
        kAcknowledged,
        kClosed,  // `close`, `text`: the library's reason
        kStop,
        kTick,
        kTickAtDeadline,  // at next_deadline()
        kEnded,
        kTopicAdded,  // `text`
        kTopicRemoved,
        kSubscribeAgain,  // `text`
        // Questions.
        kState,                // `state`
        kPresent,              // `flag`
        kConnections,          // `mid`: the count
        kDeadline,             // `at_ms`: next_deadline(); -1: none
        kOfflineAcknowledged,  // `flag`
    } kind = kState;
    // Milliseconds from the clock's epoch. For kDeadline it is the expected answer and not the
    // time of the step.
    long long at_ms = 0;
    std::vector<std::string> actions;
    bool flag = false;
    int mid = 0;
    std::string text;
    Connection::Close close = Connection::Close::kByBroker;
    Connection::Sent sent = Connection::Sent::kCounted;
    State state = State::kNotStarted;
};

// --- Steps, by name ---
Step step(Step::Kind kind, long long at_ms = 0, std::vector<std::string> actions = {}) {
    // The builders below start from this one and set the fields that their kind reads. An omitted
    // list of actions is itself a check: the step must then give none.
    Step s;
    s.kind = kind;
    s.at_ms = at_ms;
    s.actions = std::move(actions);
    return s;
}
// Expects "connect" unless told otherwise. A second start, or one after a stop, has to be given an
// empty list.
Step start(bool availability, std::vector<std::string> actions = {"connect"}) {
    Step s = step(Step::kStart);
    s.flag = availability;
    s.actions = std::move(actions);
    return s;
}
Step made(bool made, long long at_ms, std::vector<std::string> actions = {}) {
    Step s = step(Step::kAttemptMade, at_ms, std::move(actions));
    s.flag = made;
    // Set for a successful attempt as well, so the connection must ignore the text when the
    // attempt was made.
    s.text = kRefused;
    return s;
}
Step pass_failed(long long at_ms, std::vector<std::string> actions = {}) {
    Step s = step(Step::kPassFailed, at_ms, std::move(actions));
    s.text = kHandshake;
    return s;
}
// The time comes last and defaults to 0, as many scripts do not depend on it. Give it where the
// length of the connection or a count of ten seconds matters, since both are measured from events'
// times.
Step connack(bool accepted, std::vector<std::string> actions = {}, long long at_ms = 0) {
    Step s = step(Step::kConnack, at_ms, std::move(actions));
    s.flag = accepted;
    return s;
}
Step asked(int mid, long long at_ms = 0) {
    Step s = step(Step::kAsked, at_ms);
    s.mid = mid;
    return s;
}
// Carries no time, as subscription_answered() takes none. The message id ties the answer to an
// earlier asked() step.
Step answered(int mid, bool granted, std::vector<std::string> actions = {}) {
    Step s = step(Step::kAnswered, 0, std::move(actions));
    s.mid = mid;
    s.flag = granted;
    return s;
}
Step publish(bool retained, std::vector<std::string> actions) {
    Step s = step(Step::kPublishAsked, 0, std::move(actions));
    s.flag = retained;
    return s;
}
Step sent(int mid, Connection::Sent what, long long at_ms) {
    Step s = step(Step::kSent, at_ms);
    s.mid = mid;
    s.sent = what;
    return s;
}
Step acknowledged(int mid) {
    Step s = step(Step::kAcknowledged);
    s.mid = mid;
    return s;
}
// The text is kLost for each kind of close. A close by the keep-alive must replace it with its own
// words, and one by the client must say nothing.
Step closed(Connection::Close how, long long at_ms, std::vector<std::string> actions = {}) {
    Step s = step(Step::kClosed, at_ms, std::move(actions));
    s.close = how;
    s.text = kLost;
    return s;
}
Step stop(long long at_ms, std::vector<std::string> actions) {
    return step(Step::kStop, at_ms, std::move(actions));
}
Step tick(long long at_ms, std::vector<std::string> actions = {}) {
    return step(Step::kTick, at_ms, std::move(actions));
}
// For scripts that want the next attempt without knowing when it is due. The wait is drawn at
// random within its range, so a fixed time would have to lie at the end of that range.
Step tick_at_deadline(std::vector<std::string> actions) {
    return step(Step::kTickAtDeadline, 0, std::move(actions));
}
Step topic_added(const std::string& topic, std::vector<std::string> actions = {}) {
    Step s = step(Step::kTopicAdded, 0, std::move(actions));
    s.text = topic;
    return s;
}
Step topic_removed(const std::string& topic) {
    Step s = step(Step::kTopicRemoved);
    s.text = topic;
    return s;
}
Step subscribe_again(const std::string& topic, std::vector<std::string> actions = {}) {
    Step s = step(Step::kSubscribeAgain, 0, std::move(actions));
    s.text = topic;
    return s;
}
Step is(State state) {
    Step s = step(Step::kState);
    s.state = state;
    return s;
}
Step present(long long at_ms, bool answer) {
    Step s = step(Step::kPresent, at_ms);
    s.flag = answer;
    return s;
}
Step connections(int count) {
    Step s = step(Step::kConnections);
    s.mid = count;
    return s;
}
// A negative time stands for no deadline, which the connection reports as the largest time point
// of its clock.
Step deadline(long long at_ms) {
    return step(Step::kDeadline, at_ms);
}
Step offline_acknowledged(bool answer) {
    Step s = step(Step::kOfflineAcknowledged);
    s.flag = answer;
    return s;
}
const Step kEnded = step(Step::kEnded);
const Step kQuiet = step(Step::kQuiet);

struct Script {
    const char* name;
    std::vector<Step> steps;
};

// at() and ms_of() are each other's inverse for whole milliseconds. They let the scripts use small
// plain numbers where the connection takes time points.
Clock::time_point at(long long ms) {
    return Clock::time_point{} + milliseconds(ms);
}

long long ms_of(Clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(t - Clock::time_point{}).count();
}

// Events whose method returns nothing give an empty list here, so run() can compare all events in
// the same way. A step for one of them must therefore expect no actions.
Connection::Actions apply(Connection& c, const Step& s) {
    const Clock::time_point now = at(s.at_ms);
    switch (s.kind) {
        case Step::kStart:
            return c.start(s.flag);
        case Step::kQuiet:
            c.set_quiet(true);
            return {};
        case Step::kAttemptMade:
            return c.attempt_made(s.flag, s.text, now);
        case Step::kPassFailed:
            return c.pass_failed(s.text, now);
        case Step::kConnack:
            return c.connack(s.flag, now);
        case Step::kAsked:
            c.subscription_asked(s.mid, now);
            return {};
        case Step::kAnswered:
            return c.subscription_answered(s.mid, s.flag);
        case Step::kPublishAsked:
            // The topic is fixed. It is the t/report that the permission warning names later,
            // because the connection remembers what it was asked to publish.
            return c.publish_asked("t/report", s.flag);
        case Step::kSent:
            c.published(s.mid, s.sent, now);
            return {};
        case Step::kAcknowledged:
            c.acknowledged(s.mid);
            return {};
        case Step::kClosed:
            return c.closed(s.close, s.text, now);
        case Step::kStop:
            return c.stop(now);
        case Step::kTick:
            return c.tick(now);
        case Step::kTickAtDeadline:
            // The deadline is read first and then passed in as the present time, so this is the
            // earliest moment at which the tick should act.
            return c.tick(c.next_deadline());
        case Step::kEnded:
            c.thread_ended();
            return {};
        case Step::kTopicAdded:
            return c.topic_added(s.text);
        case Step::kTopicRemoved:
            c.topic_removed(s.text);
            return {};
        case Step::kSubscribeAgain:
            return c.subscribe_again(s.text);
        default:
            // ADD_FAILURE records the mistake and goes on, so the function still has to return a
            // value.
            ADD_FAILURE() << "not an event";
            return {};
    }
}

void run(const Script& script) {
    SCOPED_TRACE(script.name);
    // A new connection for each script, so that none depends on the one before. The fixed seed
    // makes the random waits the same in each run.
    Connection c{std::mt19937(7)};
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& s = script.steps[i];
        // Steps are counted from 0 and include those that a shared beginning such as
        // connected_plain() adds.
        SCOPED_TRACE("step " + std::to_string(i));
        switch (s.kind) {
            case Step::kState:
                EXPECT_EQ(c.state(), s.state);
                // Asked with each state check: connected() must be true in kConnected and false in
                // the other states, kStopping included.
                EXPECT_EQ(c.connected(), s.state == State::kConnected);
                break;
            case Step::kPresent:
                EXPECT_EQ(c.present(at(s.at_ms)), s.flag);
                break;
            case Step::kConnections:
                EXPECT_EQ(c.connections(), static_cast<unsigned long>(s.mid));
                break;
            case Step::kDeadline:
                if (s.at_ms < 0) {
                    EXPECT_EQ(c.next_deadline(), Clock::time_point::max());
                } else {
                    EXPECT_EQ(ms_of(c.next_deadline()), s.at_ms);
                }
                break;
            case Step::kOfflineAcknowledged:
                EXPECT_EQ(c.offline_acknowledged(), s.flag);
                break;
            default:
                // The whole list must match, so an additional action fails the step just as a
                // missing one does.
                EXPECT_EQ(describe(apply(c, s)), s.actions);
        }
    }
}

void run_all(const std::vector<Script>& scripts) {
    for (const Script& script : scripts) {
        run(script);
    }
}

using Close = Connection::Close;
using Sent = Connection::Sent;

// Started, the first attempt made and accepted, no topics, no availability.
std::vector<Step> connected_plain() {
    // Without topics there is no grant to wait for, so the broker counts as present from the
    // CONNACK on. The times are all 0, and scripts that go on from here count from there.
    return {start(false), made(true, 0), connack(true), is(State::kConnected)};
}

// The first list is taken by value, so one beginning can be shared by several scripts without
// being changed by them.
std::vector<Step> then(std::vector<Step> first, const std::vector<Step>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// The deadline of the next attempt lies within [low, high] ms from `from`.
std::vector<Step> next_try_within(long long from, long long low, long long high) {
    // From 100 with 500 and 1000, the tick at 599 must give nothing and the one at 1100 must
    // reconnect. That second tick also puts the connection into an attempt again, so the next step
    // can be made() at the same time.
    return {tick(from + low - 1), tick(from + high, {"reconnect"})};
}

// The first script ends with a tick a minute into an attempt whose call has not returned, which
// must give nothing. A refused CONNACK leaves the state at connecting until the library's close,
// and the failed pass after that close must not start a second wait. The topics are added as b, a
// and subscribed as a, b, in sorted order. connections() counts accepted connections alone, so it
// stays 0 after a refusal.
TEST(Connection, AttemptsUntilTheBrokerAccepts) {
    run_all({
        {"the first attempt fails and is made again once its wait is over",
         {is(State::kNotStarted), start(false), is(State::kConnecting),
          made(false, 0, {kRefusedLine}), is(State::kWaitingToRetry), tick(0),
          tick_at_deadline({"reconnect"}), is(State::kConnecting), tick(60000)}},
        {"a pass that finds no connection before the CONNACK (refused handshake)",
         {start(false), made(true, 0), pass_failed(5, {kHandshakeLine}), is(State::kWaitingToRetry),
          tick_at_deadline({"reconnect"}), made(true, 2000), connack(true), is(State::kConnected),
          connections(1)}},
        {"a refused CONNACK, then the library's close: its reason, one wait",
         {start(false), made(true, 0), connack(false), is(State::kConnecting),
          closed(Close::kByBroker, 10, {"warn mqtt connection failed: " + kLost}),
          is(State::kWaitingToRetry), pass_failed(10), tick_at_deadline({"reconnect"}),
          connections(0)}},
        {"accepted: the table's topics, then online",
         {topic_added("bg/b"), topic_added("bg/a"), start(true), made(true, 0),
          connack(true, {"subscribe bg/a bg/b", "online"}), connections(1)}},
        {"accepted with neither topics nor availability", connected_plain()},
        {"started once only", {start(false), start(false, {})}},
        {"a CONNACK that answers no attempt", {connack(true), is(State::kNotStarted)}},
    });
}

// A topic told while connected gives a subscribe at once, even when the table already has it. One
// told or removed while waiting gives no action then, and the next CONNACK subscribes what the
// table holds at that moment: bg/b and bg/c, but no longer bg/a.
TEST(Connection, SubscribesEachTopicOnceOnEachConnection) {
    run_all({
        {"told while connected: at once, also again for the same topic",
         then(connected_plain(),
              {topic_added("bg/a", {"subscribe bg/a"}), topic_added("bg/a", {"subscribe bg/a"})})},
        {"told while waiting: at the next connection, with a removed one left out",
         then(connected_plain(), {topic_added("bg/a", {"subscribe bg/a"}),
                                  closed(Close::kByBroker, 0, {"say mqtt disconnected: " + kLost}),
                                  topic_added("bg/b"), topic_added("bg/c"), topic_removed("bg/a"),
                                  tick_at_deadline({"reconnect"}), made(true, 3000),
                                  connack(true, {"subscribe bg/b bg/c"}), connections(2)})},
    });
}

// Asked again so that the broker sends its retained message again: the
// presence does not wait for its SUBACK, but a refusal still ends the
// connection.
TEST(Connection, ATopicSubscribedAgainOnlyWhileConnectedLeavesThePresenceAlone) {
    // The shared beginning has bg/a granted under message id 1 and the broker present, so a change
    // in presence afterwards can come only from subscribing again.
    const std::vector<Step> subscribed = then(
        connected_plain(),
        {topic_added("bg/a", {"subscribe bg/a"}), asked(1), answered(1, true), present(0, true)});
    // No asked() step follows the second subscribe, which is why the presence stays. In the
    // refused script the id 2 was thus never announced, and its refusal must disconnect all the
    // same. An answer with an unknown id may not simply be ignored.
    run_all({
        {"connected",
         then(subscribed, {subscribe_again("bg/a", {"subscribe again bg/a"}), present(0, true)})},
        {"refused", then(subscribed, {subscribe_again("bg/a", {"subscribe again bg/a"}),
                                      answered(2, false, {"disconnect"})})},
        {"not a topic of the table", then(subscribed, {subscribe_again("bg/b")})},
        {"not while waiting to connect again",
         then(subscribed, {closed(Close::kByBroker, 0, {"say mqtt disconnected: " + kLost}),
                           subscribe_again("bg/a")})},
    });
}

// A loss is told by whichever event comes first, the close or the failed pass, and the other one
// finds the connection already waiting and stays silent. Without this a single loss could print
// two lines or begin two waits.
TEST(Connection, AClosedConnectionSaysWhyAndIsMadeAgain) {
    run_all({
        {"by the broker",
         then(connected_plain(),
              {closed(Close::kByBroker, 0, {"say mqtt disconnected: " + kLost}),
               is(State::kWaitingToRetry), pass_failed(1), tick_at_deadline({"reconnect"})})},
        {"by the keep-alive",
         then(connected_plain(),
              {closed(Close::kByKeepAlive, 0, {"say mqtt disconnected: keep-alive timeout"})})},
        {"by the client itself: no line",
         then(connected_plain(), {closed(Close::kByClient, 0), is(State::kWaitingToRetry)})},
        {"a failed pass without a close: no line",
         then(connected_plain(),
              {pass_failed(0), is(State::kWaitingToRetry), closed(Close::kByBroker, 1)})},
        {"a close while waiting says nothing more",
         then(connected_plain(), {pass_failed(0), closed(Close::kByKeepAlive, 1)})},
    });
}

// A broker whose permissions refuse a topic accepts the connection, then
// closes it at the first refused publish or subscribe.
TEST(Connection, ABrokerThatClosesRightAfterAcceptingIsAFailedAttempt) {
    // The topics come from two places: t/control from the subscriptions, t/report from a publish
    // that was asked for, even though it was refused as not connected. No client id is set here,
    // so the line has no part about one.
    const std::string line =
        "warn broker closes the connection right after accepting it: check its permissions for "
        "t/control, t/report";
    // Accepted at `at_ms` with t/control to subscribe, closed by the broker
    // `life_ms` later with `actions` after the loss line.
    const auto accepted_then_closed = [](long long at_ms, long long life_ms,
                                         std::vector<std::string> more = {}) {
        // The loss is told first and the warning, when there is one, follows it. The order is part
        // of the check.
        std::vector<std::string> actions = {"say mqtt disconnected: " + kLost};
        actions.insert(actions.end(), more.begin(), more.end());
        return std::vector<Step>{made(true, at_ms), connack(true, {"subscribe t/control"}, at_ms),
                                 closed(Close::kByBroker, at_ms + life_ms, actions)};
    };
    // Each round begins where the wait before it ends. The closes come at 100, 1200, 3300 and
    // 7400, and the bounds of 1, 2, 4 and 8 s put the next attempts at 1100, 3200, 7300 and 15400
    // at the latest. The accepted CONNACKs in between must not bring the bound back to 1 s. The
    // warning comes with the third close, at 3300.
    std::vector<Step> quick = {topic_added("t/control"), start(false),
                               publish(false, {"not connected"})};
    for (const auto& more :
         {accepted_then_closed(0, 100), next_try_within(100, 500, 1000),
          accepted_then_closed(1100, 100), next_try_within(1200, 1000, 2000),
          accepted_then_closed(3200, 100, {line}), next_try_within(3300, 2000, 4000),
          // Said once: not for the fourth in a row.
          accepted_then_closed(7300, 100), next_try_within(7400, 4000, 8000)}) {
        quick.insert(quick.end(), more.begin(), more.end());
    }
    // Exactly 10000 ms, from 1100 to 11100, is already long enough to start the back-off again, so
    // the next attempt falls between 11600 and 12100. The quick close at 12200 then has the 2 s
    // bound, as a second failure in a row does.
    std::vector<Step> lives = {topic_added("t/control"), start(false)};
    for (const auto& more :
         {accepted_then_closed(0, 100), next_try_within(100, 500, 1000),
          // One that lives 10 s ends the count and starts the back-off again.
          accepted_then_closed(1100, 10000), next_try_within(11100, 500, 1000),
          // The next one closed at once is a failed attempt again.
          accepted_then_closed(12100, 100), next_try_within(12200, 1000, 2000)}) {
        lives.insert(lives.end(), more.begin(), more.end());
    }
    // In the third script the drop gives no line by itself. The close that follows tells the loss,
    // with the missing acknowledgement in place of the library's reason. In the last one the
    // client closes by itself, so no line comes, but the waits grow: after the second refusal
    // nothing may happen for 999 ms, since the 2 s bound allows no wait below 1000.
    run_all({
        {"three in a row say so once, and the back-off goes on growing", quick},
        {"a connection that lives 10 s", lives},
        {"the client's own drop is a loss like any other",
         then(connected_plain(), {sent(1, Sent::kCounted, 0), tick(10001, {"drop"}),
                                  closed(Close::kByBroker, 10002,
                                         {"say mqtt disconnected: no acknowledgement for 10 s"}),
                                  tick(10002 + 999, {"reconnect"})})},
        {"a refused subscription disconnects and the back-off goes on growing",
         {start(false), made(true, 0), connack(true), asked(4), answered(4, false, {"disconnect"}),
          closed(Close::kByClient, 50), tick(50 + 999, {"reconnect"}), made(true, 1050),
          connack(true, {}, 1050), asked(5), answered(5, false, {"disconnect"}),
          closed(Close::kByClient, 1100), tick(1100 + 999), tick(1100 + 2000, {"reconnect"})}},
    });
}

// A broker that accepts the socket and never answers, and one that accepts
// the connection and never grants the subscription: each is a failed attempt
// after 10 s, the socket dropped.
TEST(Connection, NoAnswerWithinTenSecondsIsAFailedAttempt) {
    // The attempt is over at 10000 exactly, 10 s after the connect call returned. The state goes
    // to waiting together with the drop, without a close event from the library.
    std::vector<Step> mute = {start(false),
                              made(true, 0),
                              deadline(10000),
                              tick(9999),
                              tick(10000, {kNoConnack, "drop"}),
                              is(State::kWaitingToRetry)};
    // The second and third attempts begin at 11000 and 23000, the latest times their waits allow,
    // and run out at 21000 and 33000. The bounds grow from 1 s to 2 s and 4 s as for other
    // failures.
    for (const auto& more : {next_try_within(10000, 500, 1000),
                             {made(true, 11000), tick(21000, {kNoConnack, "drop"})},
                             next_try_within(21000, 1000, 2000),
                             {made(true, 23000), tick(33000, {kNoConnack, "drop"})},
                             next_try_within(33000, 2000, 4000)}) {
        mute.insert(mute.end(), more.begin(), more.end());
    }
    // Accepted at `at_ms` with t/control asked then.
    const auto accepted_at = [](long long at_ms) {
        // The presence is checked right after the subscription is asked: an accepted connection
        // with a grant outstanding is not yet present.
        return std::vector<Step>{made(true, at_ms), connack(true, {"subscribe t/control"}, at_ms),
                                 asked(1, at_ms), present(at_ms, false)};
    };
    // The connection lasts the same 10 s that elsewhere start the back-off again, yet here the
    // second wait has the 2 s bound. A connection whose subscription was not granted counts as a
    // failure however long it stood. The close at 10001 comes after the drop was dealt with and
    // must add neither a line nor a wait.
    std::vector<Step> ungranted = {topic_added("t/control"), start(false)};
    for (const auto& more : {accepted_at(0),
                             {deadline(10000), tick(9999), tick(10000, {kNoSuback, "drop"}),
                              is(State::kWaitingToRetry), closed(Close::kByBroker, 10001)},
                             next_try_within(10000, 500, 1000),
                             accepted_at(11000),
                             {tick(21000, {kNoSuback, "drop"})},
                             next_try_within(21000, 1000, 2000)}) {
        ungranted.insert(ungranted.end(), more.begin(), more.end());
    }
    // The count begins when the connect call returns, so an attempt made at 60000 is due at 70000,
    // however long the call took. With a publish sent at 0 and a subscription asked at 3000, the
    // deadline is the earlier 10000. It moves to 13000 once the publish is acknowledged, and the
    // missing SUBACK ends the connection then.
    run_all({
        {"no CONNACK: the attempt is over, and the back-off goes on growing", mute},
        {"no SUBACK: the connection is over, and the back-off goes on growing", ungranted},
        {"no count before the call returns (a name lookup may take long)",
         {start(false), deadline(-1), tick(60000), made(true, 60000), deadline(70000)}},
        {"a CONNACK in time ends the count",
         then(connected_plain(), {deadline(-1), tick(60000), is(State::kConnected)})},
        {"so does a refused one, whose close follows",
         {start(false), made(true, 0), connack(false, {}, 9000), deadline(-1), tick(10000),
          closed(Close::kByBroker, 10001, {"warn mqtt connection failed: " + kLost})}},
        {"a stop before the CONNACK ends as stops do",
         {start(false), made(true, 0), stop(5000, {"disconnect"}), tick(6001, {"end"})}},
        {"a SUBACK in time ends the count",
         then(connected_plain(),
              {asked(1, 0), answered(1, true), deadline(-1), tick(60000), present(60000, true)})},
        {"the earlier of an overdue SUBACK and an overdue acknowledgement",
         then(connected_plain(),
              {sent(7, Sent::kCounted, 0), asked(1, 3000), deadline(10000), acknowledged(7),
               deadline(13000), tick(13000, {kNoSuback, "drop"})})},
        {"a subscription asked again is not waited for",
         then(connected_plain(),
              {topic_added("bg/a", {"subscribe bg/a"}), asked(1, 0), answered(1, true),
               subscribe_again("bg/a", {"subscribe again bg/a"}), deadline(-1), tick(60000),
               present(60000, true)})},
    });
}

// Only the last reason is remembered. In the first script the refusal is told at 0 and not at
// 100000, the handshake's failure is told once, and the refusal is then told again at 400000
// because another reason came between. An attempt that ran out of time has its own line but does
// not replace the remembered reason, so the refusal at 200000 stays silent after it.
TEST(Connection, AFailedAttemptSaysWhyOnceUntilTheReasonChangesOrAConnectionIsAccepted) {
    run_all({
        {"the same reason once, another one at once, back to the first again",
         {start(false), made(false, 0, {kRefusedLine}), tick_at_deadline({"reconnect"}),
          made(false, 100000), tick_at_deadline({"reconnect"}), made(true, 200000),
          pass_failed(200001, {kHandshakeLine}), tick_at_deadline({"reconnect"}),
          made(true, 300000), pass_failed(300001), tick_at_deadline({"reconnect"}),
          made(false, 400000, {kRefusedLine})}},
        {"a close before the CONNACK says the library's reason",
         {start(false), made(true, 0),
          closed(Close::kByBroker, 10, {"warn mqtt connection failed: " + kLost})}},
        {"an accepted connection forgets the reason",
         {start(false), made(false, 0, {kRefusedLine}), tick_at_deadline({"reconnect"}),
          made(true, 100000), connack(true, {}, 100000),
          closed(Close::kByBroker, 200000, {"say mqtt disconnected: " + kLost}),
          tick_at_deadline({"reconnect"}), made(false, 300000, {kRefusedLine})}},
        {"an attempt without its CONNACK leaves the reason as it was",
         {start(false), made(false, 0, {kRefusedLine}), tick_at_deadline({"reconnect"}),
          made(true, 100000), tick(110000, {kNoConnack, "drop"}), tick_at_deadline({"reconnect"}),
          made(false, 200000)}},
        {"nothing while stopping",
         {start(false), made(true, 0), stop(10, {"disconnect"}), pass_failed(20),
          closed(Close::kByBroker, 30), made(false, 40)}},
    });
}

TEST(Connection, TheQuickCloseLineNamesTheClientIdWhenOneIsSet) {
    Connection c{std::mt19937(7)};
    // Set before the start. With availability on, the availability topic joins the list of topics
    // to check, ahead of t/control in sorted order, and the client id adds the last part of the
    // line.
    c.set_names("ctl-9-controller", "t/availability");
    c.topic_added("t/control");
    c.start(true);
    // The attempts are a minute apart, longer than any wait, so time runs forward from round to
    // round. Each connection lives 5 ms, far less than the 10 s that would end the count.
    for (int i = 0; i < Connection::kQuickClosesToWarn; ++i) {
        c.attempt_made(true, "", at(60000LL * i));
        c.connack(true, at(60000LL * i));
        const auto actions = c.closed(Close::kByBroker, kLost, at(60000LL * i + 5));
        if (i + 1 == Connection::kQuickClosesToWarn) {
            // The loss line and the warning. A fatal check, because actions[1] is read next.
            ASSERT_EQ(actions.size(), 2U);
            EXPECT_EQ(actions[1].text,
                      "broker closes the connection right after accepting it: check its "
                      "permissions for t/availability, t/control and that no other client uses "
                      "the client id ctl-9-controller");
        }
        // Ends the wait. Without it the connection would still be waiting, and the next
        // attempt_made() would answer no attempt.
        c.tick(c.next_deadline());
    }
}

// The oldest counted publish sets the deadline: sent at 1000, it is due at 11000. At that time
// nothing happens yet, and the drop comes at 11001, whereas a missing CONNACK or SUBACK acts at
// 10000 exactly. After the drop there is no deadline, so a later tick cannot drop twice. The
// second script shows that the unacknowledged publish and the reason for the drop end with their
// connection: the next one neither drops at 30000 nor blames an acknowledgement.
TEST(Connection, AnAcknowledgementMissingForTenSecondsDropsTheSocket) {
    run_all({
        {"dropped once, and the close reads why",
         then(connected_plain(),
              {sent(1, Sent::kCounted, 1000), sent(2, Sent::kCounted, 2000), deadline(11000),
               tick(11000), tick(11001, {"drop"}), deadline(-1), tick(11002),
               closed(Close::kByBroker, 11050,
                      {"say mqtt disconnected: no acknowledgement for 10 s"}),
               is(State::kWaitingToRetry)})},
        {"the next connection's close reads its own reason",
         then(connected_plain(),
              {sent(1, Sent::kCounted, 0), tick(10001, {"drop"}), pass_failed(10002),
               tick_at_deadline({"reconnect"}), made(true, 12000), connack(true), tick(30000),
               closed(Close::kByKeepAlive, 30000, {"say mqtt disconnected: keep-alive timeout"})})},
        {"acknowledged in time; a retained publish is not counted",
         then(connected_plain(),
              {sent(1, Sent::kCounted, 0), acknowledged(1), sent(2, Sent::kRetained, 0),
               deadline(-1), tick(60000), is(State::kConnected)})},
    });
}

// Presence is worked out from the time asked about, without a tick: a publish sent at 0 leaves the
// broker present at 5000 and not at 5001, and its acknowledgement restores that at once. A refused
// subscription keeps the presence away even before the close arrives. What was outstanding or
// refused then does not carry over to the next connection.
TEST(Connection, PresenceNeedsTheConnectionItsGrantsAndItsAcknowledgements) {
    run_all({
        {"not before a connection", {start(false), present(0, false)}},
        {"a subscription asked on the connection",
         then(connected_plain(), {present(0, true), asked(4), present(0, false), answered(4, true),
                                  present(0, true)})},
        {"a counted publish late by more than 5 s",
         then(connected_plain(), {sent(1, Sent::kCounted, 0), present(5000, true),
                                  present(5001, false), acknowledged(1), present(5001, true)})},
        {"lost with the connection, and a new one starts afresh",
         then(connected_plain(),
              {asked(4), answered(4, false, {"disconnect"}), present(0, false), pass_failed(0),
               present(0, false), tick_at_deadline({"reconnect"}), made(true, 2000), connack(true),
               present(2000, true)})},
        {"not while stopping",
         then(connected_plain(), {stop(0, {"disconnect"}), present(0, false)})},
    });
}

// A retained publish is dropped without a line while there is no connection. In the quiet mode the
// first lost publish of an outage prints the line and an accepted connection allows it once more,
// so the loss at 1 is told again. After a stop nothing is sent or said, whatever the mode.
TEST(Connection, PublishesOnlyWhileConnected) {
    run_all({
        {"before the start: nothing, no line", {publish(false, {}), publish(true, {})}},
        {"connected",
         then(connected_plain(), {publish(false, {"publish"}), publish(true, {"publish"})})},
        {"disconnected: the line at each publish, retained ones silent",
         {start(false), publish(false, {"not connected"}), publish(false, {"not connected"}),
          publish(true, {}), made(false, 0, {kRefusedLine}), publish(false, {"not connected"})}},
        {"quiet: once per outage",
         {kQuiet, start(false), publish(false, {"not connected"}), publish(false, {}),
          made(true, 0), connack(true), publish(false, {"publish"}), pass_failed(1),
          publish(false, {"not connected"}), publish(false, {})}},
        {"stopping or down: nothing, no line",
         {start(false), made(false, 0, {kRefusedLine}), stop(0, {"disconnect"}), publish(false, {}),
          tick(0, {"end"}), kEnded, publish(false, {})}},
    });
}

// "offline" has to come before the DISCONNECT, since nothing can be published after it and the
// broker then discards the will. The stop waits up to 1 s for the close: at 1000 nothing happens,
// at 1001 the thread is told to end. The state stays at stopping until thread_ended(). A stop
// during a connect call cannot interrupt it, so the end waits for the call to return, and
// "offline" is left out because no connection was accepted.
TEST(Connection, AStopSaysOfflineClosesAndEnds) {
    run_all({
        {"before the start: down at once", {stop(0, {}), is(State::kDown), start(false, {})}},
        {"connected with availability: offline, then the DISCONNECT",
         {start(true), made(true, 0), connack(true, {"online"}),
          stop(100, {"offline", "disconnect"}), is(State::kStopping), sent(9, Sent::kOffline, 100),
          offline_acknowledged(false), acknowledged(9), offline_acknowledged(true), tick(200),
          closed(Close::kByClient, 300), tick(300, {"end"}), kEnded, is(State::kDown)}},
        {"connected without availability",
         then(connected_plain(), {stop(0, {"disconnect"}), pass_failed(10), tick(10, {"end"})})},
        {"a close that does not come within 1 s",
         then(connected_plain(),
              {stop(0, {"disconnect"}), deadline(1000), tick(1000), tick(1001, {"end"})})},
        {"waiting to retry: nothing to close",
         {start(false), made(false, 0, {kRefusedLine}), stop(10, {"disconnect"}),
          tick(10, {"end"})}},
        {"during an attempt: ends when the call returns",
         {start(true), stop(0, {"disconnect"}), tick(10), made(true, 20), tick(20, {"end"})}},
        {"once only, and never again connected",
         then(connected_plain(), {stop(0, {"disconnect"}), stop(1, {}),
                                  closed(Close::kByBroker, 2),  // no line while stopping
                                  connack(true), topic_added("bg/a"), tick(60000, {"end"}), kEnded,
                                  stop(60001, {}), tick(120000), is(State::kDown)})},
    });
}

// The waits between attempts, from a failure to the next attempt.
std::vector<long long> waits_after_failures(Connection& c, int failures, long long& now_ms) {
    // The connection must be in an attempt when this is called, and is in one again when it
    // returns. now_ms is moved on to the last attempt's start, so the caller can go on from there.
    std::vector<long long> waits;
    for (int i = 0; i < failures; ++i) {
        c.attempt_made(false, kRefused, at(now_ms));
        // The wait is read from the deadline and not measured, then proved by ticking at exactly
        // that time, which must reconnect.
        const long long due = ms_of(c.next_deadline());
        waits.push_back(due - now_ms);
        now_ms = due;
        EXPECT_EQ(describe(c.tick(at(now_ms))), std::vector<std::string>{"reconnect"});
    }
    return waits;
}

TEST(Connection, EachWaitIsBetweenHalfAndAllOfItsBoundWhichDoublesUpToThirtySeconds) {
    // Doubling 16 s would give 32 s, so the sixth bound is the cap of 30 s and stays there. With
    // the lower limit at half, the capped waits lie between 15 and 30 s.
    const std::vector<long long> bounds = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
    std::vector<long long> longest_waits;
    // Many seeds, because a single one could keep within the limits by chance.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Connection c{std::mt19937(seed)};
        c.start(false);
        long long now_ms = 0;
        const auto waits = waits_after_failures(c, static_cast<int>(bounds.size()), now_ms);
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            EXPECT_GE(waits[i], bounds[i] / 2) << "wait " << i;
            EXPECT_LE(waits[i], bounds[i]) << "wait " << i;
        }
        // The waits from index 5 on are the ones with the 30 s bound. Three from each of the 40
        // seeds give 120 samples of one range for the check of the spread.
        longest_waits.insert(longest_waits.end(), waits.begin() + 5, waits.end());

        // A connection that lived 10 s: the next wait's bound is 1 s again.
        c.attempt_made(true, "", at(now_ms));
        c.connack(true, at(now_ms));
        // Closed 10000 ms after the CONNACK, the shortest life that counts as a lasting
        // connection. The back-off had reached its cap before it, so a wait of at most 1 s can
        // only come from a fresh start.
        c.closed(Close::kByBroker, kLost, at(now_ms + 10000));
        const long long after_loss = ms_of(c.next_deadline()) - (now_ms + 10000);
        EXPECT_GE(after_loss, 500);
        EXPECT_LE(after_loss, 1000);
        now_ms += 10000 + after_loss;
        c.tick(at(now_ms));
        // One more failure shows that the fresh start is a normal one: the bound goes from 1 s to
        // 2 s and does not jump back to the cap.
        const auto next = waits_after_failures(c, 1, now_ms);
        EXPECT_GE(next[0], 1000);
        EXPECT_LE(next[0], 2000);
    }
    // Spread over the range, not one fixed point in it.
    const auto range = std::minmax_element(longest_waits.begin(), longest_waits.end());
    // The range is 15000 to 30000, so these limits ask for a wait in its lowest fifth and one in
    // its upper part. A fixed wait, or a very narrow spread, would miss one of them.
    EXPECT_LT(*range.first, 18000);
    EXPECT_GT(*range.second, 28000);
}

TEST(Connection, TheWaitsComeFromTheRandomSourceGiven) {
    // Builds its own connection and clock on each call, so nothing but the seed can differ between
    // two lists.
    auto waits_of = [](unsigned seed) {
        Connection c{std::mt19937(seed)};
        c.start(false);
        long long now_ms = 0;
        return waits_after_failures(c, 6, now_ms);
    };
    // Equal seeds must repeat all six waits, which the scripts above rely on with their fixed
    // seed. Different seeds must not, so that clients seeded differently do not try again in step.
    EXPECT_EQ(waits_of(3), waits_of(3));
    EXPECT_NE(waits_of(3), waits_of(4));
}

}  // namespace
