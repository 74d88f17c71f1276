// The presence rule alone: scripts of connection events and questions, each
// question with its answer; times are passed in, nothing waits.
#include "mqtt_dataio/connection/presence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mqtt_dataio::Presence;
using std::chrono::milliseconds;

// One step of a script: an event (with its message id, and for a publish its
// time), or a question at a time and the answer expected.
struct Step {
    // The first seven kinds feed an event to the Presence under test; the last two ask it
    // something and change nothing in the script's expectations.
    enum Kind {
        kAccepted,
        kAsked,
        kGranted,
        kRefused,
        kPublished,
        kAcknowledged,
        kLost,
        kPresent,  // question
        kGivenUp,  // question
    } kind;
    // Fields a step leaves out keep these defaults. The scripts' kAsked steps give no time, so
    // those subscriptions are asked at 0 ms.
    int mid = 0;
    long long at_ms = 0;
    bool answer = false;
};

// The name goes into the trace of a failure, so it should tell the scripts of one test apart.
struct Script {
    const char* name;
    std::vector<Step> steps;
};

// Builders for the steps that need a time, so that the id a question does not use need not be
// written out as 0.
Step published(int mid, long long at_ms) {
    return {Step::kPublished, mid, at_ms};
}
Step present(long long at_ms, bool answer) {
    return {Step::kPresent, 0, at_ms, answer};
}
Step given_up(long long at_ms, bool answer) {
    return {Step::kGivenUp, 0, at_ms, answer};
}

// Plays one script, in order, against a fresh Presence, so nothing carries over from one script to
// the next. A wrong answer is reported without stopping the script; later mismatches may then
// follow from the same cause.
void run(const Script& script) {
    SCOPED_TRACE(script.name);
    // The clock's epoch serves as time zero. Only differences between script times matter, so a
    // step at 6001 is simply 6001 ms after it, and the real clock is never read.
    const Presence::Clock::time_point start{};
    Presence presence;
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& s = script.steps[i];
        const Presence::Clock::time_point at = start + milliseconds(s.at_ms);
        switch (s.kind) {
            case Step::kAccepted:
                presence.connection_accepted();
                break;
            case Step::kAsked:
                presence.subscription_asked(s.mid, at);
                break;
            // Both answers go through one call; the comparison turns the kind into its granted
            // flag.
            case Step::kGranted:
            case Step::kRefused:
                presence.subscription_answered(s.mid, s.kind == Step::kGranted);
                break;
            case Step::kPublished:
                presence.published(s.mid, at);
                break;
            case Step::kAcknowledged:
                presence.acknowledged(s.mid);
                break;
            case Step::kLost:
                presence.connection_lost();
                break;
            case Step::kPresent:
                // The step index counts from 0 and includes the events, not just the questions.
                EXPECT_EQ(presence.present(at), s.answer) << "step " << i << " at " << s.at_ms;
                break;
            case Step::kGivenUp:
                EXPECT_EQ(presence.given_up(at), s.answer) << "step " << i << " at " << s.at_ms;
                break;
        }
    }
}

// Present means connected with no subscription open or refused. With ids 1 and 2 asked, granting 2
// and the unknown 7 is not enough; granting 1 completes it. A refusal sticks: a later grant for
// the same id does not undo it. Being without a connection is not the same as giving one up, so
// the first script expects false for both questions even at 99 s.
TEST(Presence, NeedsAConnectionWithEverySubscriptionGranted) {
    const Script scripts[] = {
        {"never connected", {present(0, false), given_up(99000, false)}},
        {"nothing asked", {{Step::kAccepted}, present(0, true), present(99000, true)}},
        {"two subscriptions",
         {{Step::kAccepted},
          {Step::kAsked, 1},
          {Step::kAsked, 2},
          present(0, false),
          {Step::kGranted, 2},
          {Step::kGranted, 7},  // a message id never asked
          present(0, false),
          {Step::kGranted, 1},
          present(0, true)}},
        {"one refused",
         {{Step::kAccepted},
          {Step::kAsked, 1},
          {Step::kAsked, 2},
          {Step::kRefused, 1},
          {Step::kGranted, 2},
          present(0, false),
          // A second answer to the same id changes nothing.
          {Step::kGranted, 1},
          present(0, false)}},
        {"a subscription asked later",
         {{Step::kAccepted},
          present(0, true),
          {Step::kAsked, 3},
          present(0, false),
          {Step::kGranted, 3},
          present(0, true)}},
        {"lost", {{Step::kAccepted}, present(0, true), {Step::kLost}, present(0, false)}},
    };
    for (const Script& script : scripts) {
        run(script);
    }
}

// The limit is strict and runs from the oldest open publish. Sent at 1000, it is exactly 5000 ms
// old at 6000, still present, and too old at 6001. In the second script acknowledging id 2 does
// not help, as id 1 from 0 ms is 5001 ms old. The state is not latched: the late acknowledgement
// restores presence. With nothing open, silence is harmless, hence true at 99000.
TEST(Presence, AnAcknowledgementLateByMoreThanFiveSecondsEndsIt) {
    const Script scripts[] = {
        {"one publish",
         {{Step::kAccepted},
          published(1, 1000),
          present(6000, true),  // 5 s: not more than 5 s yet
          present(6001, false),
          {Step::kAcknowledged, 1},
          present(6001, true)}},
        {"the oldest counts",
         {{Step::kAccepted},
          published(1, 0),
          published(2, 1000),
          {Step::kAcknowledged, 2},
          present(5001, false),
          {Step::kAcknowledged, 1},
          present(5001, true),
          {Step::kAcknowledged, 9},  // never published: nothing
          present(5001, true)}},
        {"acknowledged in time, again and again",
         {{Step::kAccepted},
          published(1, 0),
          present(2000, true),
          {Step::kAcknowledged, 1},
          published(2, 1000),
          published(3, 2000),
          {Step::kAcknowledged, 2},
          present(4000, true),
          {Step::kAcknowledged, 3},
          present(99000, true)}},
    };
    for (const Script& script : scripts) {
        run(script);
    }
}

// The same strict comparison with a longer limit: a publish at 1000 is 10000 ms old at 11000, not
// yet given up, and 10001 ms old one step later. Between the two limits the connection is not
// present but is still kept. Either the acknowledgement or the loss of the connection clears the
// verdict.
TEST(Presence, AnAcknowledgementLateByMoreThanTenSecondsGivesTheConnectionUp) {
    const Script scripts[] = {
        {"late",
         {{Step::kAccepted},
          published(1, 1000),
          given_up(11000, false),
          given_up(11001, true),
          {Step::kAcknowledged, 1},
          given_up(11001, false)}},
        {"the loss ends it",
         {{Step::kAccepted},
          published(1, 0),
          given_up(10001, true),
          {Step::kLost},
          given_up(10001, false)}},
    };
    for (const Script& script : scripts) {
        run(script);
    }
}

// Each script leaves something open that would spoil the answers at 20000 if it survived: a
// publish from 0 ms would be 20 s old, beyond both limits, and an unanswered or refused
// subscription would deny presence. A new acceptance has to drop them even when no loss was
// reported in between. Events that come before an acceptance, or after a loss, must not count
// against the next connection either.
TEST(Presence, ANewConnectionForgetsWhatTheLastOneLeftOpen) {
    const Script scripts[] = {
        {"after a loss",
         {{Step::kAccepted},
          {Step::kAsked, 1},
          {Step::kAsked, 2},
          {Step::kRefused, 2},
          published(5, 0),
          {Step::kLost},
          {Step::kAccepted},
          present(20000, true),
          given_up(20000, false)}},
        {"accepted again without a loss",
         {{Step::kAccepted},
          {Step::kAsked, 1},
          published(5, 0),
          {Step::kAccepted},
          present(20000, true),
          given_up(20000, false)}},
        {"events of no connection",
         {{Step::kAsked, 1},
          published(2, 0),
          {Step::kAccepted},
          present(20000, true),
          given_up(20000, false),
          {Step::kLost},
          {Step::kAsked, 3},
          published(4, 0),
          {Step::kAccepted},
          present(20000, true)}},
    };
    for (const Script& script : scripts) {
        run(script);
    }
}

}  // namespace
