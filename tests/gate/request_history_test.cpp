/*
 * Feeds digests of requests to a RequestHistory in the order a broker might deliver them, and
 * checks which retained ones count as new, standing or stale. accepted() puts a digest at the end
 * of the record; judge() finds the last one standing, an earlier one stale and an absent one new.
 * retained_delivered() and renewal_asked() drop old entries, so the order of calls decides what is
 * still known. to_state() and from_state() carry the record as JSON text, which StateFile writes
 * and loads. A file that cannot be used gives a line on stderr and an empty history.
 */
#include "gate/request_history.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gate/state_file.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace {

using Retained = gate::RequestHistory::Retained;

// The digest is taken over the payload's bytes, so the same literal gives the same digest wherever
// a test repeats it.
gate::RequestDigest digest_of(const std::string& payload) {
    return gate::request_digest(tools::Bytes(payload.begin(), payload.end()));
}

// One arrival at the controller: a retained one is judged first (and taken
// unless it is stale); a plain one is always taken. A taken request that is
// accepted (its id matched, its status is a string) is remembered.
struct Arrival {
    const char* payload;
    bool retained;
    bool taken;
};

// Plays the arrivals in order on one history, so each verdict depends on the arrivals before it.
// After a plain green and a plain red the record ends in red; a retained green is then in it but
// not last, hence stale and not taken.
void expect_arrivals(gate::RequestHistory& history, const std::vector<Arrival>& arrivals) {
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& a = arrivals[i];
        const gate::RequestDigest digest = digest_of(a.payload);
        // A plain arrival short-circuits and is never judged. For a retained one both kNew and
        // kStandingOrder mean taken.
        const bool taken = !a.retained || history.judge(digest) != Retained::kStale;
        EXPECT_EQ(taken, a.taken) << "arrival " << i << ": " << a.payload;
        // A stale arrival must not reach accepted(): that would move it to the end and make it the
        // standing order. In the row with yellow, the refused green leaves yellow standing for the
        // last arrival.
        if (taken) {
            history.accepted(digest);
        }
    }
}

TEST(RequestHistory, AStaleRetainedOrderNeverComesBackAndTheStandingOneAlways) {
    const struct {
        const char* name;
        std::vector<Arrival> arrivals;
    } cases[] = {
        // A retained green, then a plain red; the broker sends green again
        // after a reconnection (with MQTT 3.1.1 a retained message published
        // while subscribed comes without the flag).
        {"replaced by a plain order",
         {{"green", false, true}, {"red", false, true}, {"green", true, false}}},
        {"standing order after every reconnection",
         {{"green", true, true}, {"green", true, true}, {"green", true, true}}},
        {"a new retained order replaces the standing one",
         {{"green", true, true},
          {"yellow", true, true},
          {"green", true, false},
          {"yellow", true, true}}},
        {"published again while subscribed, it stands again",
         {{"green", true, true},
          {"red", false, true},
          {"green", false, true},
          {"green", true, true}}},
        {"never seen before", {{"red", false, true}, {"green", true, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a history of its own, since the rows reuse the same colours.
        gate::RequestHistory history;
        expect_arrivals(history, c.arrivals);
    }
}

TEST(RequestHistory, WithoutSubscriptionsItHoldsAtMost1024) {
    gate::RequestHistory history;
    // One more than the bound: adding order 1024 pushes out order 0, and order 1 becomes the
    // oldest one held.
    for (int i = 0; i < 1025; ++i) {
        history.accepted(digest_of("order " + std::to_string(i)));
    }
    EXPECT_EQ(history.judge(digest_of("order 0")), Retained::kNew);  // forgotten
    EXPECT_EQ(history.judge(digest_of("order 1")), Retained::kStale);
    EXPECT_EQ(history.judge(digest_of("order 1023")), Retained::kStale);
    EXPECT_EQ(history.judge(digest_of("order 1024")), Retained::kStandingOrder);
    // Taken again, an old one becomes the last and is not kept twice.
    history.accepted(digest_of("order 1"));
    EXPECT_EQ(history.judge(digest_of("order 1")), Retained::kStandingOrder);
    EXPECT_EQ(history.judge(digest_of("order 1024")), Retained::kStale);
    // Order 1 was moved rather than added, so the count stays at the bound.
    EXPECT_EQ(nlohmann::json::parse(history.to_state())["accepted_requests"].size(), 1024U);
}

// What the broker may still hold: its copy comes before every message
// published after the subscription that brought it, so once a retained
// message has come only it, the last order and what comes next can be the
// copy that a later subscription brings.
TEST(RequestHistory, ARetainedMessageLeavesOnlyItAndTheLastOrder) {
    // In the first row yellow's copy rules out green, which came before it, while yellow stays as
    // stale and red as the last. Blue is not in the record, so its copy rules out everything but
    // the last order, red.
    const struct {
        const char* name;
        std::vector<const char*> accepted;
        const char* retained;  // delivered after them
        std::vector<const char*> stale;
        std::vector<const char*> forgotten;
    } cases[] = {
        {"the copy replaced", {"green", "yellow", "red"}, "yellow", {"yellow"}, {"green"}},
        {"the copy is the standing order", {"green", "red"}, "red", {}, {"green"}},
        {"a copy never accepted", {"green", "red"}, "blue", {}, {"green"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gate::RequestHistory history;
        for (const char* payload : c.accepted) {
            history.accepted(digest_of(payload));
        }
        // Trimming has to show in changes() although no request was accepted.
        const unsigned long before = history.changes();
        history.retained_delivered(digest_of(c.retained));
        EXPECT_GT(history.changes(), before);
        // Delivery of a copy does not by itself make it the last order: only accepted() does that,
        // so red stands even after yellow's copy.
        EXPECT_EQ(history.judge(digest_of(c.accepted.back())), Retained::kStandingOrder);
        for (const char* payload : c.stale) {
            EXPECT_EQ(history.judge(digest_of(payload)), Retained::kStale) << payload;
        }
        for (const char* payload : c.forgotten) {
            EXPECT_EQ(history.judge(digest_of(payload)), Retained::kNew) << payload;
        }
        // The same copy again changes nothing.
        const unsigned long trimmed = history.changes();
        history.retained_delivered(digest_of(c.retained));
        EXPECT_EQ(history.changes(), trimmed);
    }
}

// A record that only grows (one-off orders, no retained message coming) asks
// for a subscription every 256 orders, and forgets what came before the one
// it asked for the time before, once that one has had 10 s for its copy.
TEST(RequestHistory, AGrowingRecordAsksForASubscriptionAndForgetsOnlyWhatItsCopyRuledOut) {
    using std::chrono::seconds;
    const gate::Clock::time_point start{};
    gate::RequestHistory history;
    // The oldest entry. Whether it is still known shows below which request for a subscription
    // lets the record forget it.
    history.accepted(digest_of("standing"));
    int next = 0;
    const auto accept = [&](int count) {
        for (int i = 0; i < count; ++i) {
            history.accepted(digest_of("one-off " + std::to_string(next++)));
        }
    };
    // With "standing" this makes 255 entries, one short of the 256 that call for a subscription.
    accept(254);
    EXPECT_FALSE(history.renewal_due(start));
    accept(1);
    ASSERT_TRUE(history.renewal_due(start));
    // The first request only marks the place in the record, after one-off 254. Nothing is
    // forgotten yet, because the copy this subscription brings may be any of the entries before
    // the mark.
    history.renewal_asked(start);
    EXPECT_EQ(history.judge(digest_of("standing")), Retained::kStale);  // its copy may come

    // 256 more within 10 s: the first subscription's copy may still be on
    // its way behind messages the broker held already.
    accept(256);
    EXPECT_FALSE(history.renewal_due(start + seconds(9)));
    ASSERT_TRUE(history.renewal_due(start + seconds(10)));
    // Now the entries before the first mark go: "standing" and one-off 0 to 254. The 256 accepted
    // since, 255 to 510, stay, and a new mark is set behind them.
    history.renewal_asked(start + seconds(10));
    EXPECT_EQ(history.judge(digest_of("standing")), Retained::kNew);
    EXPECT_EQ(history.judge(digest_of("one-off 0")), Retained::kNew);
    EXPECT_EQ(history.judge(digest_of("one-off 255")), Retained::kStale);
    EXPECT_EQ(nlohmann::json::parse(history.to_state())["accepted_requests"].size(), 256U);

    // Its copy comes: the requests before it can no longer come back.
    history.retained_delivered(digest_of("one-off 300"));
    EXPECT_EQ(history.judge(digest_of("one-off 300")), Retained::kStale);
    EXPECT_EQ(history.judge(digest_of("one-off 299")), Retained::kNew);
    EXPECT_EQ(history.judge(digest_of("one-off 510")), Retained::kStandingOrder);
    // Time alone does not make a subscription due: 20 s have passed since the last request, but no
    // order has been accepted since then.
    EXPECT_FALSE(history.renewal_due(start + seconds(30)));
}

TEST(RequestHistory, ALoadedRecordCameBeforeTheStartsSubscription) {
    using std::chrono::seconds;
    // Filled to the bound, so that every order accepted after loading pushes out a loaded one.
    gate::RequestHistory full;
    for (int i = 0; i < 1024; ++i) {
        full.accepted(digest_of("order " + std::to_string(i)));
    }
    gate::RequestHistory history = gate::RequestHistory::from_state(full.to_state());
    // Loaded entries do not count towards the 256, or a full record would ask for a subscription
    // at once.
    EXPECT_FALSE(history.renewal_due(gate::Clock::time_point{}));
    // 1024 loaded and 256 new make 1280, so the bound drops order 0 to 255 and order 256 is the
    // oldest left.
    for (int i = 0; i < 256; ++i) {
        history.accepted(digest_of("after " + std::to_string(i)));
    }
    // Within its bound, the oldest loaded ones gone; the first subscription
    // it asks for forgets the rest of them.
    EXPECT_EQ(nlohmann::json::parse(history.to_state())["accepted_requests"].size(), 1024U);
    EXPECT_EQ(history.judge(digest_of("order 256")), Retained::kStale);
    ASSERT_TRUE(history.renewal_due(gate::Clock::time_point{}));
    // Here the first request already forgets, unlike in a history that began empty: the loaded
    // entries count as older than the subscription made at the start. Order 256 to 1023 go, and
    // the 256 new ones stay.
    history.renewal_asked(gate::Clock::time_point{});
    EXPECT_EQ(history.judge(digest_of("order 1023")), Retained::kNew);
    EXPECT_EQ(history.judge(digest_of("after 0")), Retained::kStale);
    EXPECT_EQ(history.judge(digest_of("after 255")), Retained::kStandingOrder);
}

TEST(RequestHistory, CountsOnlyRealChanges) {
    gate::RequestHistory history;
    history.accepted(digest_of("green"));
    const unsigned long after_first = history.changes();
    // Green is already the last entry, so accepting it again leaves the record and its count of
    // changes as they were.
    history.accepted(digest_of("green"));
    EXPECT_EQ(history.changes(), after_first);
    history.accepted(digest_of("red"));
    EXPECT_GT(history.changes(), after_first);
}

TEST(RequestHistory, KeepsTheColourLastCommandedOnlyWhenGivenOne) {
    gate::RequestHistory history;
    history.accepted(digest_of("green"));
    // With no colour given, the member is absent from the text rather than written as empty.
    EXPECT_EQ(history.to_state().find("commanded"), std::string::npos);
    const unsigned long before = history.changes();
    history.commanded({gate::Colour::kYellow, gate::Commanded::By::kFailsafe});
    EXPECT_GT(history.changes(), before);
    const unsigned long set = history.changes();
    // The same colour by the same source is no change.
    history.commanded({gate::Colour::kYellow, gate::Commanded::By::kFailsafe});
    EXPECT_EQ(history.changes(), set);
    const gate::RequestHistory loaded = gate::RequestHistory::from_state(history.to_state());
    ASSERT_TRUE(loaded.commanded());
    EXPECT_TRUE(*loaded.commanded() ==
                (gate::Commanded{gate::Colour::kYellow, gate::Commanded::By::kFailsafe}));
    EXPECT_EQ(loaded.judge(digest_of("green")), Retained::kStandingOrder);
    // A colour member not of its form is left out; the record stays.
    for (const char* member :
         {R"("commanded": "green")", R"("commanded": {"colour": "blue", "by": "request"})",
          R"("commanded": {"colour": "red", "by": "operator"})",
          R"("commanded": {"by": "request"})"}) {
        // The list of requests is valid, though empty, so the colour member is the only fault in
        // the text. The four cases are a string in place of an object, an unknown colour, an
        // unknown source and a missing colour.
        const std::string text = R"({"accepted_requests": [], )" + std::string(member) + "}";
        EXPECT_FALSE(gate::RequestHistory::from_state(text).commanded()) << member;
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own directory and
// no state file in it.
class StateFileTest : public testing::Test {
  protected:
    testsupport::TempDir dir_;
    // Initialised from dir_, which must therefore be declared before it.
    const std::string path_ = dir_.file("state.json");
};

TEST_F(StateFileTest, KeepsTheHistoryAcrossRestarts) {
    gate::RequestHistory history;
    expect_arrivals(history, {{"green", true, true}, {"red", false, true}});
    gate::StateFile state(path_);
    // write() gives nothing on success and the reason as text on failure.
    EXPECT_EQ(state.write(history.to_state()), std::nullopt);
    gate::RequestHistory after_restart = state.load();
    EXPECT_EQ(after_restart.judge(digest_of("green")), Retained::kStale);
    EXPECT_EQ(after_restart.judge(digest_of("red")), Retained::kStandingOrder);
    // Equal text shows that the order of the entries came through the file too, not just the two
    // verdicts above.
    EXPECT_EQ(after_restart.to_state(), history.to_state());
}

TEST_F(StateFileTest, TheEarlierFormIsARequestTakenBeforeButNotTheLast) {
    // {"id":"ctl-9","status":"green"} in hexadecimal.
    dir_.write(
        "state.json",
        R"({"retained_control_request":"7b226964223a2263746c2d39222c22737461747573223a22677265656e227d"})");
    gate::StateFile state(path_);
    gate::RequestHistory history = state.load();
    // This form holds one request as its bytes in hexadecimal and does not say whether another
    // came after it. It is loaded as known but not last, so it is stale rather than standing.
    EXPECT_EQ(history.judge(digest_of(R"({"id":"ctl-9","status":"green"})")), Retained::kStale);
    EXPECT_EQ(history.judge(digest_of(R"({"id":"ctl-9","status":"red"})")), Retained::kNew);
}

TEST_F(StateFileTest, ABrokenFileIsIgnoredWithItsReason) {
    // The first content is cut short and fails in the JSON parser. The others parse but break the
    // form: an array at the top, a digest too short, one with characters that are not hexadecimal,
    // a number as a digest, an odd count of hexadecimal digits, and neither known member.
    const struct {
        const char* content;
        const char* reason;
    } cases[] = {
        {"{\"accepted_requests\": ", "[json.exception.parse_error"},
        {"[]", "not a state file"},
        {R"({"accepted_requests": ["abc"]})", "not a state file"},
        {R"({"accepted_requests": ["zz000000000000000000000000000000"]})", "not a state file"},
        {R"({"accepted_requests": [7]})", "not a state file"},
        {R"({"retained_control_request": "7"})", "not a state file"},
        {R"({"something": "else"})", "not a state file"},
    };
    for (const auto& c : cases) {
        dir_.write("state.json", c.content);
        testsupport::StreamCapture err(std::cerr);
        gate::StateFile state(path_);
        gate::RequestHistory history = state.load();
        // rfind with position 0 tests for a prefix, so the rest of the parser's own message is
        // left open.
        EXPECT_EQ(err.text().rfind("state file " + path_ + " ignored: " + c.reason, 0), 0U)
            << c.content << " gave " << err.text();
        // The load still returns a usable history, an empty one.
        EXPECT_EQ(history.judge(digest_of("green")), Retained::kNew);
    }
}

TEST_F(StateFileTest, OnlyARegularFileOfAtMost64KiBIsRead) {
    // /dev/zero has no end, and opening a pipe to read can block while nobody writes, so a load
    // that did not check the kind of file first could hang here. The last row is one byte over 64
    // KiB.
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string reason;
    } cases[] = {
        {"a link to /dev/zero",
         [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
         "not a regular file"},
        {"a directory", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         "not a regular file"},
        {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
        {"65537 bytes",
         [this](const std::string&) { dir_.write("state.json", std::string(65537, ' ')); },
         "too large (65537 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        // The oversize row writes through the fixture's dir_, so its path is path_. The others
        // create an entry themselves and need a name not yet taken, hence a new directory for each
        // row.
        const std::string path =
            c.reason.rfind("too large", 0) == 0 ? path_ : dir.file("state.json");
        // An ASSERT inside one of these lambdas leaves only the lambda: the failure is recorded,
        // but the loop goes on.
        c.make(path);
        testsupport::StreamCapture err(std::cerr);
        gate::StateFile state(path);
        EXPECT_EQ(state.load().judge(digest_of("green")), Retained::kNew);
        EXPECT_EQ(err.text(), "state file " + path + " ignored: " + c.reason + "\n");
    }
    // 65536 bytes of blanks around a state are read.
    gate::RequestHistory history;
    history.accepted(digest_of("green"));
    std::string text = history.to_state();
    // Pads the text to exactly 65536 bytes, the largest size read. Blanks after a JSON value are
    // allowed, so the padding does not spoil it.
    dir_.write("state.json", text + std::string(65536 - text.size(), ' '));
    gate::StateFile state(path_);
    EXPECT_EQ(state.load().judge(digest_of("green")), Retained::kStandingOrder);
}

TEST_F(StateFileTest, ATemporaryFileLeftAsALinkIsReplacedNotFollowed) {
    const std::string victim = dir_.write("victim", "keep me");
    // The link sits at the name write() uses for its temporary file. If it were followed, the new
    // state would land in "victim".
    ASSERT_EQ(::symlink(victim.c_str(), (path_ + ".tmp").c_str()), 0);
    gate::RequestHistory history;
    history.accepted(digest_of("green"));
    gate::StateFile state(path_);
    EXPECT_EQ(state.write(history.to_state()), std::nullopt);
    EXPECT_EQ(dir_.read("victim"), "keep me");
    EXPECT_EQ(dir_.read("state.json"), history.to_state());
}

TEST_F(StateFileTest, AFileThatCannotBeWrittenGivesTheReasonAndTheOldOneStays) {
    gate::RequestHistory history;
    history.accepted(digest_of("green"));
    gate::StateFile state(dir_.file("missing-directory/state.json"));
    EXPECT_EQ(state.write(history.to_state()), "No such file or directory");
    dir_.write("state.json", "{}");
    // A directory at the temporary name makes the write fail before state.json is touched, so the
    // old content must still be there afterwards.
    ASSERT_EQ(::mkdir(dir_.file("state.json.tmp").c_str(), 0700), 0);
    EXPECT_EQ(gate::StateFile(path_).write(history.to_state()), "Is a directory");
    EXPECT_EQ(dir_.read("state.json"), "{}");
}

TEST(StateFileLines, EachLineOfASaveOnItsStreamAndNoneForNone) {
    const struct {
        gate::SaveRetry::Line line;
        const char* out;
        const char* err;
    } cases[] = {
        {gate::SaveRetry::Line::kNone, "", ""},
        {gate::SaveRetry::Line::kNotWritten, "",
         "state file state.json not written: No space left on device\n"},
        {gate::SaveRetry::Line::kWrittenAgain, "state file state.json written again\n", ""},
    };
    for (const auto& c : cases) {
        // Both streams are captured in every row, so a line sent to the wrong one fails as well.
        testsupport::StreamCapture out(std::cout);
        testsupport::StreamCapture err(std::cerr);
        // The reason is passed in every row but may appear only in the line for kNotWritten.
        gate::tell_save("state.json", c.line, "No space left on device");
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(err.text(), c.err);
    }
}

}  // namespace
