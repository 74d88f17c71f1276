// The service's lines on the journal: when JOURNAL_STREAM names the pipe of
// its standard output or of its standard error, every line written there
// starts with its syslog priority ("<3>", "<4>", "<6>"); the other stream, and
// both without it, keep their lines byte for byte.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "mqtt/mqtt_test_support.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

using testsupport::ChildJournal;
using testsupport::ChildProcess;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool has_prefix(const std::string& line) {
    return line.rfind("<3>", 0) == 0 || line.rfind("<4>", 0) == 0 || line.rfind("<6>", 0) == 0;
}

testing::AssertionResult every_line_prefixed(const std::string& text) {
    for (const std::string& line : lines_of(text)) {
        if (!has_prefix(line)) {
            return testing::AssertionFailure() << "no priority: \"" << line << "\" in\n" << text;
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult no_line_prefixed(const std::string& text) {
    for (const std::string& line : lines_of(text)) {
        if (line.rfind('<', 0) == 0) {
            return testing::AssertionFailure() << "a priority: \"" << line << "\" in\n" << text;
        }
    }
    return testing::AssertionSuccess();
}

bool has_line(const std::string& text, const std::string& line) {
    const std::vector<std::string> lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(Service, AConfigurationErrorIsAnErrorLineOnTheJournalOnly) {
    const std::string line =
        "catch exception: [json.exception.type_error.302] type must be string, but is null\n";
    const struct {
        ChildJournal journal;
        std::string err;
    } cases[] = {
        {ChildJournal::kStderr, "<3>" + line},
        {ChildJournal::kStdout, line},
        {ChildJournal::kNone, line},
    };
    nlohmann::json c = config("/nonexistent/ttyGATE");
    c.erase("control_topic");
    for (const auto& each : cases) {
        SCOPED_TRACE(static_cast<int>(each.journal));
        ChildProcess& service = start(c, {}, {}, each.journal);
        EXPECT_EQ(service.wait_exit(kPatience).status, 255);
        service.wait_output_closed(kPatience);
        EXPECT_EQ(service.stderr_text(), each.err);
        EXPECT_EQ(service.stdout_text(), "");
    }
}

// Gates that never answer, skipped at once; the broker killed; the failsafe
// a second later.
TEST_F(Service, EachLineOnTheJournalHasItsPriorityAndTheOtherStreamNone) {
    const nlohmann::json settings = {{"response_timeout_ms", 200},
                                     {"max_resends", 0},
                                     {"failsafe_colour", "red"},
                                     {"failsafe_after_s", 1}};
    for (const ChildJournal journal : {ChildJournal::kStderr, ChildJournal::kStdout}) {
        SCOPED_TRACE(journal == ChildJournal::kStderr ? "standard error" : "standard output");
        if (!broker_.running()) {
            broker_.start();
        }
        ChildProcess& service = start(config(bus_.slave_path(), settings), {}, {}, journal);
        ASSERT_TRUE(service.wait_for_stdout(mqtt_test::kAccepted, kPatience));
        ASSERT_TRUE(service.wait_for_stderr("no reply from gate 1, skipped", kPatience));
        broker_.kill();
        ASSERT_TRUE(service.wait_for_stdout("mqtt disconnected: ", kPatience));
        ASSERT_TRUE(service.wait_for_stderr("commanding failsafe red", kPatience));
        EXPECT_EQ(stop_with(SIGTERM).status, 15);
        bus_.read_until_quiet(milliseconds(50));

        const std::string out = service.stdout_text();
        const std::string err = service.stderr_text();
        EXPECT_TRUE(every_line_prefixed(journal == ChildJournal::kStdout ? out : err));
        EXPECT_TRUE(no_line_prefixed(journal == ChildJournal::kStdout ? err : out));
        const struct {
            ChildJournal stream;
            const char* prefix;
            std::string line;
        } expected[] = {
            {ChildJournal::kStderr, "<6>", "init gate_control ...........redcurrent_gate_=3"},
            {ChildJournal::kStderr, "<4>", "no reply from gate 1, skipped"},
            {ChildJournal::kStderr, "<4>", "broker lost for 1 s, commanding failsafe red"},
            {ChildJournal::kStdout, "<6>", mqtt_test::kAccepted},
            {ChildJournal::kStdout, "<4>", "mqtt disconnected: The connection was lost."},
        };
        for (const auto& e : expected) {
            const std::string& text = e.stream == ChildJournal::kStdout ? out : err;
            const std::string prefix = e.stream == journal ? e.prefix : "";
            EXPECT_TRUE(has_line(text, prefix + e.line)) << prefix + e.line << " not in\n" << text;
        }
    }
}

TEST_F(Service, AnExitLogThatCannotBeOpenedIsAnErrorLineOnTheJournal) {
    ASSERT_EQ(mkdir(work_.file("exit_log.txt").c_str(), 0755), 0);
    // SIGSEGV: the crash handler's own line, written with plain system calls.
    for (int sig : {SIGTERM, SIGSEGV}) {
        SCOPED_TRACE(sig);
        ChildProcess& service = start(config(bus_.slave_path()), {}, {}, ChildJournal::kStderr);
        ASSERT_TRUE(service.wait_for_stderr("init gate_control", kPatience));
        EXPECT_EQ(stop_with(sig).status, sig);
        const std::string err = service.stderr_text();
        EXPECT_EQ(count_of(err, "<3>Failed to open log file!\n"), 2U) << err;
        EXPECT_TRUE(every_line_prefixed(err));
        bus_.read_until_quiet(milliseconds(50));
    }
}

// The journal cuts a line at LineMax (48 KiB by default) and reads a priority
// at the start of the rest. A request of 49 KB echoed by "recv control
// request: ", and one whose id is wrong ("invalid id: "), each with "<2>"
// where the journal would cut its line: every line on the journal is cut to
// 4096 bytes and " ... (N bytes)", and none starts with "<2>".
TEST_F(Service, NoLineOnTheJournalIsLongEnoughForTheJournalToSplitIt) {
    constexpr std::size_t kLineMax = 49152;
    constexpr std::size_t kLongestLine = 3 + 4096 + 20;  // prefix, text, " ... (N bytes)"
    const std::string forged = "<2>FORGED: gate 7 brake failure, evacuate";
    const std::string echoed_head = R"({"id":"ctl-9","pad":")";
    const std::string echoed =
        echoed_head +
        std::string(kLineMax - std::strlen("<6>recv control request: ") - echoed_head.size(), 'x') +
        forged + R"(","status":"green"})";
    const std::string wrong_id =
        std::string(kLineMax - std::strlen("<4>invalid id: \""), 'x') + forged;
    const struct {
        ChildJournal journal;
        std::string full;  // the line as it is without the journal
        const char* prefix;
    } cases[] = {
        {ChildJournal::kStdout, "recv control request: " + echoed, "<6>"},
        {ChildJournal::kStderr, "invalid id: \"" + wrong_id + "\", self id: ctl-9, ignore", "<4>"},
    };
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.journal == ChildJournal::kStderr ? "standard error" : "standard output");
        ChildProcess& service = start(config(bus_.slave_path()), {}, {}, c.journal);
        ASSERT_TRUE(subscribed());
        ASSERT_TRUE(observer.publish(kControlTopic, echoed));
        ASSERT_TRUE(
            observer.publish(kControlTopic, R"({"id":")" + wrong_id + R"(","status":"red"})"));
        ASSERT_TRUE(service.wait_for_stderr("invalid id: ", kPatience));
        EXPECT_EQ(stop_with(SIGTERM).status, 15);
        bus_.read_until_quiet(milliseconds(50));

        const std::string out = service.stdout_text();
        const std::string err = service.stderr_text();
        const std::string& journal = c.journal == ChildJournal::kStdout ? out : err;
        EXPECT_TRUE(has_line(journal, c.prefix + c.full.substr(0, 4096) + " ... (" +
                                          std::to_string(c.full.size()) + " bytes)"));
        EXPECT_TRUE(every_line_prefixed(journal));
        for (const std::string& line : lines_of(journal)) {
            EXPECT_LE(line.size(), kLongestLine) << line.substr(0, 80);
        }
        // Each line as the journal takes it: in pieces of at most LineMax.
        for (const std::string& line : lines_of(out + err)) {
            for (std::size_t at = 0; at < line.size(); at += kLineMax) {
                EXPECT_NE(line.compare(at, 3, "<2>"), 0) << at << ": " << line.substr(at, 80);
            }
        }
    }
}

TEST(Journal, EveryLineOfTheHelpTextHasItsPriority) {
    const testsupport::TempDir dir;
    std::string plain;
    for (const ChildJournal journal : {ChildJournal::kNone, ChildJournal::kStdout}) {
        ChildProcess help({BARRIER_GATE_BIN, "--help"}, dir.path(), {},
                          testsupport::ChildInput::kNone, journal);
        EXPECT_EQ(help.wait_exit(kPatience).status, 0);
        ASSERT_TRUE(help.wait_output_closed(kPatience));
        if (journal == ChildJournal::kNone) {
            plain = help.stdout_text();
            continue;
        }
        const std::string out = help.stdout_text();
        EXPECT_TRUE(every_line_prefixed(out));
        std::string stripped;
        for (const std::string& line : lines_of(out)) {
            stripped += line.substr(3) + "\n";
        }
        EXPECT_EQ(stripped, plain);
        EXPECT_GT(lines_of(plain).size(), 10U);
    }
}

}  // namespace
}  // namespace servicetest
