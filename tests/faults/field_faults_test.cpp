// The faults of a real roadside bus, through the built service with gate-sim
// on a paced link and a private broker: a flood of requests on a draining
// line, late replies, the bus device missing or unplugged, a refusing gate, a
// silent one, and a gate that forgets its colour. Each case checks the same
// rule with gate-sim's state: once the fault ends, every gate holds the
// commanded colour within a bounded time, with no new control request.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <thread>

#include "faults/fault_fixture.h"

namespace faulttest {
namespace {

using State = std::map<int, int>;
using Clock = std::chrono::steady_clock;

constexpr int kGreen = 1;
constexpr int kYellow = 2;
constexpr int kRed = 3;  // the initial colour
// Bound on the rule: the longest back-off met in these cases is a few
// seconds; the rest is room for a loaded machine.
constexpr milliseconds kRuleBound{30000};
const char* const kRequestTaken = "recv control request: ";
// The least time a flood lasts.
constexpr milliseconds kFloodSpan{16000};

// gate-sim's rx and tx lines, in order, as "rx 01" or "tx 02": kind and
// address.
std::vector<std::string> bus_events(const std::string& sim_output) {
    std::vector<std::string> events;
    std::istringstream lines(sim_output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("rx ", 0) == 0 || line.rfind("tx ", 0) == 0) {
            events.push_back(line.substr(0, 5));
        }
    }
    return events;
}

// The frames that gate-sim received with `value` for gate `address`.
std::size_t frames_to(const std::string& sim_output, int address, int value) {
    char frame[32];
    std::snprintf(frame, sizeof frame, "\nrx %02X 06 05 05 00 %02X", address, value);
    return count_of(sim_output, frame);
}

// The longest time between two reports on `observer`, sampled every 20 ms
// from a thread of its own, from its construction until stop().
class ReportGaps {
  public:
    explicit ReportGaps(mqtt_test::Observer& observer)
        : thread_([this, &observer] { watch(observer); }) {}
    ~ReportGaps() { stop(); }
    ReportGaps(const ReportGaps&) = delete;
    ReportGaps& operator=(const ReportGaps&) = delete;

    // Ends the watch; the longest wait, the one under way at the end included.
    milliseconds stop() {
        if (thread_.joinable()) {
            watching_ = false;
            thread_.join();
        }
        return longest_;
    }

  private:
    void watch(mqtt_test::Observer& observer) {
        Clock::time_point last = Clock::now();
        std::size_t seen = observer.received_on(kReportTopic).size();
        while (watching_) {
            std::this_thread::sleep_for(milliseconds(20));
            const Clock::time_point now = Clock::now();
            longest_ = std::max(longest_, std::chrono::duration_cast<milliseconds>(now - last));
            const std::size_t count = observer.received_on(kReportTopic).size();
            if (count != seen) {
                seen = count;
                last = now;
            }
        }
    }

    std::atomic<bool> watching_{true};
    milliseconds longest_{0};  // the thread's until it is joined
    std::thread thread_;       // last: it starts once the rest is there
};

class FieldFaults : public Faults {
  protected:
    bool stderr_shows(const std::string& line, std::size_t count = 1) {
        return wait_for_occurrences([this] { return service_->stderr_text(); }, line, count,
                                    kRuleBound);
    }
    bool stdout_shows(const std::string& line, std::size_t count = 1) {
        return wait_for_occurrences([this] { return service_->stdout_text(); }, line, count,
                                    kRuleBound);
    }
    // Waits until gate-sim's state is `wanted`.
    static bool state_is(GateSim& sim, const State& wanted) {
        return wait_until([&] { return sim.state() == wanted; }, kRuleBound);
    }
    std::size_t requests_taken() { return count_of(service_->stdout_text(), kRequestTaken); }
    // Publishes a request for `colour` and waits until the service has taken
    // it, even behind others still on their way.
    void ask(mqtt_test::Observer& observer, const std::string& colour) {
        const std::string taken = " to " + colour + "\n";
        const std::size_t before = count_of(service_->stdout_text(), taken);
        ASSERT_TRUE(observer.publish(kControlTopic, request(colour)));
        ASSERT_TRUE(stdout_shows(taken, before + 1));
    }
};

TEST_F(FieldFaults, AfterAFloodOfRequestsOnADrainingLineEveryGateHoldsTheLastOne) {
    GateSim sim(work_, {"--baud=9600", "--drain-baud=9600"});
    // No reply is lost here: a time-out would only come of a starved loop.
    const nlohmann::json settings = {{"response_timeout_ms", 2000}};
    ASSERT_TRUE(start_on(sim, settings));
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.subscribe(kReportTopic));
    ASSERT_TRUE(observer.wait_for(kReportTopic, 1, kRuleBound));
    ReportGaps gaps(observer);
    {
        // Over a hundred requests, for long enough that a report loop starved
        // by them would show a gap of twice the bound below, which load can
        // only lengthen.
        const Clock::time_point flood_start = Clock::now();
        servicetest::RequestFlood flood(
            observer, {request("green"), request("red")}, [this] { return requests_taken(); }, 50);
        ASSERT_TRUE(wait_until([&] { return requests_taken() > 100; }, kLongPatience));
        std::this_thread::sleep_until(flood_start + kFloodSpan);
    }
    ASSERT_NO_FATAL_FAILURE(ask(observer, "yellow"));
    EXPECT_TRUE(gates_hold(sim, kYellow, kRuleBound));
    const milliseconds longest_gap = gaps.stop();
    const std::string out = service_->stdout_text();
    const std::size_t requests = count_of(out, kRequestTaken);
    std::cout << requests << " requests taken, longest time between reports " << longest_gap.count()
              << " ms" << std::endl;
    EXPECT_GT(requests, 100U);
    // The report comes about every second, flood or not; the bound leaves
    // room for a loaded machine.
    EXPECT_LT(longest_gap, kFloodSpan / 2);
    const std::size_t last_change = out.rfind("change traffic light status from: ");
    const std::string line = out.substr(last_change, out.find('\n', last_change) - last_change);
    EXPECT_EQ(line.substr(line.rfind(" to ")), " to yellow");
    // One exchange at a time: each frame had its reply before the next went.
    const std::vector<std::string> events = bus_events(sim.process().stdout_text());
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const std::string& reply = events[i + 1];
        ASSERT_EQ(events[i].substr(0, 2) == "rx", reply.substr(0, 2) == "tx")
            << "event " << i << ": " << events[i] << " then " << reply;
    }
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(FieldFaults, ALateReplyAcknowledgesNoOtherGateAndTheReportKeepsTheCommandedColour) {
    GateSim sim(work_, {"--baud=9600"});
    // Gate 1 answers half a time-out late: skipped at once (no resends), its
    // reply comes in the middle of gate 2's exchange, a quarter of a time-out
    // ahead of gate 2's own reply. Its retry a second later ends the same way,
    // on an idle bus.
    const nlohmann::json settings = {{"response_timeout_ms", 1000}, {"max_resends", 0}};
    ASSERT_TRUE(start_on(sim, settings));
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.subscribe(kReportTopic));
    ASSERT_EQ(sim.tell("delay 1 1500"), "ok delay 1 1500");
    ASSERT_EQ(sim.tell("delay 2 750"), "ok delay 2 750");
    ASSERT_NO_FATAL_FAILURE(ask(observer, "green"));
    const std::size_t reports_before = observer.received_on(kReportTopic).size();

    ASSERT_TRUE(stderr_shows("reply from gate 1 while waiting for gate 2 dropped"))
        << service_->stderr_text();
    ASSERT_TRUE(state_is(sim, {{1, kGreen}, {2, kGreen}, {3, kGreen}}));
    ASSERT_TRUE(stdout_shows("gate code: "));  // a reply on an idle bus
    const std::size_t reports_after_idle_reply = observer.received_on(kReportTopic).size();
    ASSERT_EQ(sim.tell("delay 1 0"), "ok delay 1 0");
    ASSERT_TRUE(stderr_shows("gate 1 answers again"));
    ASSERT_TRUE(observer.wait_for(kReportTopic, reports_after_idle_reply + 2, kRuleBound));
    EXPECT_TRUE(gates_hold(sim, kGreen, kRuleBound));
    EXPECT_EQ(requests_taken(), 1U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);

    const std::string err = service_->stderr_text();
    EXPECT_EQ(count_of(err, "no reply from gate 1, skipped"), 1U) << err;
    EXPECT_EQ(count_of(err, "no reply from gate 2"), 0U) << err;
    EXPECT_EQ(count_of(err, "no reply from gate 3"), 0U) << err;
    // Gate 3's frame went out only after gate 2's own reply.
    const std::string bus = sim.process().stdout_text();
    const std::size_t gate2_reply = bus.find("\ntx 02 ", bus.find("rx 02 06 05 05 00 01"));
    ASSERT_NE(gate2_reply, std::string::npos) << bus;
    EXPECT_LT(gate2_reply, bus.find("rx 03 06 05 05 00 01")) << bus;
    // Every report from the request on names the colour commanded, whatever
    // status words the late replies carried.
    const auto reports = observer.received_on(kReportTopic);
    ASSERT_GT(reports.size(), reports_before + 1);
    for (std::size_t i = reports_before + 1; i < reports.size(); ++i) {
        EXPECT_NE(reports[i].payload.find(R"("status":"green")"), std::string::npos)
            << "report " << i << ": " << reports[i].payload;
    }
}

TEST_F(FieldFaults, ABusDeviceMissingAtTheStartIsOpenedOnceItAppears) {
    const std::string path = work_.file("bus");
    start(config(path));
    ASSERT_TRUE(stderr_shows("can't open uart " + path + ": "));
    // Reports go on meanwhile; by the second, an attempt to open has failed.
    ASSERT_TRUE(stdout_shows("publish traffic light states: ", 2));
    GateSim sim(work_, {"--baud=9600"});
    ASSERT_TRUE(stderr_shows("uart " + path + " reopened"));
    EXPECT_TRUE(gates_hold(sim, kRed, kRuleBound));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    const std::string err = service_->stderr_text();
    EXPECT_EQ(count_of(err, "can't open uart "), 1U) << err;
    EXPECT_EQ(count_of(err, " lost: "), 0U) << err;
}

TEST_F(FieldFaults, AfterAnUnplugWhileIdleEveryGateGetsTheCommandedColourAgain) {
    GateSim sim(work_, {"--baud=9600"});
    const nlohmann::json settings = {{"response_timeout_ms", 1000}};
    ASSERT_TRUE(start_on(sim, settings));
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    const std::string lost = "uart " + sim.path() + " lost: ";
    const std::string reopened = "uart " + sim.path() + " reopened";

    // The whole roadside box loses power: the adapter goes and gate 2 forgets
    // its colour.
    ASSERT_EQ(sim.tell("unplug 700"), "ok unplug 700");
    ASSERT_TRUE(stderr_shows(lost));
    ASSERT_EQ(sim.tell("power-cycle 2 100"), "ok power-cycle 2 100");
    EXPECT_EQ(sim.state(), (State{{1, kRed}, {2, 0}, {3, kRed}}));
    ASSERT_TRUE(stderr_shows(reopened));
    EXPECT_TRUE(gates_hold(sim, kRed, kRuleBound));
    EXPECT_EQ(requests_taken(), 0U);

    // A request while the adapter is out reaches the gates once it is back.
    ASSERT_EQ(sim.tell("unplug 700"), "ok unplug 700");
    ASSERT_TRUE(stderr_shows(lost, 2));
    ASSERT_NO_FATAL_FAILURE(ask(observer, "green"));
    EXPECT_EQ(sim.state(), (State{{1, kRed}, {2, kRed}, {3, kRed}}));
    ASSERT_TRUE(stderr_shows(reopened, 2));
    EXPECT_TRUE(gates_hold(sim, kGreen, kRuleBound));
    EXPECT_EQ(requests_taken(), 1U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    EXPECT_EQ(count_of(service_->stderr_text(), lost), 2U);
}

TEST_F(FieldFaults, AfterAnUnplugInTheMiddleOfASweepEveryGateGetsItsColour) {
    GateSim sim(work_, {"--baud=9600"});
    const nlohmann::json settings = {{"response_timeout_ms", 3000}};
    ASSERT_TRUE(start_on(sim, settings));
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    // Gate 2 takes its time: the sweep is under way while its reply is due.
    ASSERT_EQ(sim.tell("delay 2 1500"), "ok delay 2 1500");
    ASSERT_NO_FATAL_FAILURE(ask(observer, "yellow"));
    ASSERT_TRUE(sim.process().wait_for_stdout("rx 02 06 05 05 00 02", kRuleBound));
    ASSERT_EQ(sim.tell("unplug 700"), "ok unplug 700");
    EXPECT_EQ(sim.state(), (State{{1, kYellow}, {2, kYellow}, {3, kRed}}));
    ASSERT_EQ(sim.tell("delay 2 0"), "ok delay 2 0");
    ASSERT_TRUE(stderr_shows("uart " + sim.path() + " lost: "));
    ASSERT_TRUE(stderr_shows("uart " + sim.path() + " reopened"));
    EXPECT_TRUE(gates_hold(sim, kYellow, kRuleBound));
    EXPECT_EQ(requests_taken(), 1U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

// A gate that fails a request's command, then obeys again.
struct FailingGate {
    const char* fault;  // the gate-sim command that starts it; " off" ends it
    const char* skip;   // the service's line when the gate is skipped
    nlohmann::json settings;
    std::size_t frames;  // to the gate before the next gate's
};

TEST_F(FieldFaults, AFailingGateIsSkippedAndGetsTheCommandedColourOnceItAnswers) {
    const FailingGate cases[] = {
        {"silent 2",
         "no reply from gate 2, skipped",
         {{"response_timeout_ms", 500}, {"max_resends", 1}},
         2},
        {"refuse 2",
         "gate 2 refuses its command, skipped",
         {{"response_timeout_ms", 2000}, {"max_refusals", 3}},
         4},
    };
    for (const FailingGate& c : cases) {
        SCOPED_TRACE(c.fault);
        testsupport::TempDir dir;
        GateSim sim(dir, {"--baud=9600"});
        ASSERT_TRUE(start_on(sim, c.settings));
        mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
        ASSERT_EQ(sim.tell(std::string(c.fault) + " on"), std::string("ok ") + c.fault + " on");
        ASSERT_NO_FATAL_FAILURE(ask(observer, "green"));
        ASSERT_TRUE(stderr_shows(c.skip)) << service_->stderr_text();
        // The others are served; the failing gate keeps its colour.
        EXPECT_TRUE(state_is(sim, {{1, kGreen}, {2, kRed}, {3, kGreen}}));
        const std::string bus = sim.process().stdout_text();
        EXPECT_EQ(frames_to(bus.substr(0, bus.find("rx 03 06 05 05 00 01")), 2, kGreen), c.frames);
        // A retry fails, with no new skip line.
        ASSERT_TRUE(wait_until(
            [&] { return frames_to(sim.process().stdout_text(), 2, kGreen) >= c.frames + 1; },
            kRuleBound));
        ASSERT_EQ(sim.tell(std::string(c.fault) + " off"), std::string("ok ") + c.fault + " off");
        ASSERT_TRUE(stderr_shows("gate 2 answers again"));
        EXPECT_TRUE(gates_hold(sim, kGreen, kRuleBound));
        EXPECT_EQ(requests_taken(), 1U);
        EXPECT_EQ(stop_with(SIGTERM).status, 15);
        EXPECT_EQ(count_of(service_->stderr_text(), c.skip), 1U) << service_->stderr_text();
    }
}

TEST_F(FieldFaults, AGatePowerCycledWhileIdleIsRestoredByTheRefresh) {
    GateSim sim(work_, {"--baud=9600"});
    const nlohmann::json settings = {{"response_timeout_ms", 1000}, {"refresh_s", 1}};
    ASSERT_TRUE(start_on(sim, settings));
    ASSERT_EQ(sim.tell("power-cycle 2 500"), "ok power-cycle 2 500");
    EXPECT_EQ(sim.state(), (State{{1, kRed}, {2, 0}, {3, kRed}}));
    EXPECT_TRUE(gates_hold(sim, kRed, kRuleBound));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    // Sweeps without a request's lines.
    const std::string out = service_->stdout_text();
    EXPECT_EQ(count_of(out, kRequestTaken), 0U);
    EXPECT_EQ(count_of(out, "change traffic light status from: "), 0U);
}

}  // namespace
}  // namespace faulttest
