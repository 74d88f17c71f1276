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

void expect_arrivals(gate::RequestHistory& history, const std::vector<Arrival>& arrivals) {
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& a = arrivals[i];
        const gate::RequestDigest digest = digest_of(a.payload);
        const bool taken = !a.retained || history.judge(digest) != Retained::kStale;
        EXPECT_EQ(taken, a.taken) << "arrival " << i << ": " << a.payload;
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
        gate::RequestHistory history;
        expect_arrivals(history, c.arrivals);
    }
}

TEST(RequestHistory, RemembersTheLast1024AcceptedRequests) {
    gate::RequestHistory history;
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
    EXPECT_EQ(nlohmann::json::parse(history.to_state())["accepted_requests"].size(), 1024U);
}

TEST(RequestHistory, CountsOnlyRealChanges) {
    gate::RequestHistory history;
    history.accepted(digest_of("green"));
    const unsigned long after_first = history.changes();
    history.accepted(digest_of("green"));
    EXPECT_EQ(history.changes(), after_first);
    history.accepted(digest_of("red"));
    EXPECT_GT(history.changes(), after_first);
}

class StateFileTest : public testing::Test {
  protected:
    testsupport::TempDir dir_;
    const std::string path_ = dir_.file("state.json");
};

TEST_F(StateFileTest, KeepsTheHistoryAcrossRestarts) {
    gate::RequestHistory history;
    expect_arrivals(history, {{"green", true, true}, {"red", false, true}});
    gate::StateFile state(path_);
    EXPECT_EQ(state.write(history.to_state()), std::nullopt);
    gate::RequestHistory after_restart = state.load();
    EXPECT_EQ(after_restart.judge(digest_of("green")), Retained::kStale);
    EXPECT_EQ(after_restart.judge(digest_of("red")), Retained::kStandingOrder);
    EXPECT_EQ(after_restart.to_state(), history.to_state());
}

TEST_F(StateFileTest, TheEarlierFormIsARequestTakenBeforeButNotTheLast) {
    // {"id":"ctl-9","status":"green"} in hexadecimal.
    dir_.write(
        "state.json",
        R"({"retained_control_request":"7b226964223a2263746c2d39222c22737461747573223a22677265656e227d"})");
    gate::StateFile state(path_);
    gate::RequestHistory history = state.load();
    EXPECT_EQ(history.judge(digest_of(R"({"id":"ctl-9","status":"green"})")), Retained::kStale);
    EXPECT_EQ(history.judge(digest_of(R"({"id":"ctl-9","status":"red"})")), Retained::kNew);
}

TEST_F(StateFileTest, ABrokenFileIsIgnoredWithItsReason) {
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
        EXPECT_EQ(err.text().rfind("state file " + path_ + " ignored: " + c.reason, 0), 0U)
            << c.content << " gave " << err.text();
        EXPECT_EQ(history.judge(digest_of("green")), Retained::kNew);
    }
}

TEST_F(StateFileTest, OnlyARegularFileOfAtMost64KiBIsRead) {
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
        const std::string path =
            c.reason.rfind("too large", 0) == 0 ? path_ : dir.file("state.json");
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
    dir_.write("state.json", text + std::string(65536 - text.size(), ' '));
    gate::StateFile state(path_);
    EXPECT_EQ(state.load().judge(digest_of("green")), Retained::kStandingOrder);
}

TEST_F(StateFileTest, ATemporaryFileLeftAsALinkIsReplacedNotFollowed) {
    const std::string victim = dir_.write("victim", "keep me");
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
        testsupport::StreamCapture out(std::cout);
        testsupport::StreamCapture err(std::cerr);
        gate::tell_save("state.json", c.line, "No space left on device");
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(err.text(), c.err);
    }
}

}  // namespace
