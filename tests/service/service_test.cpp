// The complete service, end to end: start-up, reports, control requests,
// stops by signal and the exit log, and a broker that comes and goes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "mqtt/mqtt_test_support.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

using testsupport::ChildProcess;
using testsupport::ExitResult;

// Runs the built service as a process and judges it from outside: by the frames on its bus, its
// two output streams, the reports an MQTT client receives, its exit status and exit_log.txt. Where
// gates must answer by themselves a GateSim plays them; elsewhere the test reads the
// pseudo-terminal itself and acknowledges the frames or leaves them unanswered. A test starts the
// service, waits for a frame or an output line that proves the stage it needs, and then acts.
// Requests go out only once the subscription is granted, and a signal ends the service unless it
// ends by itself.
const std::string kGreenRequest = R"({"id": "ctl-9", "status": "green"})";

// Nobody acknowledges on this bus, so the first frame is followed by silence for kQuiet: neither a
// command for gate 2 nor a repeat for gate 1 may come that soon. Without an argument the colour is
// red, value 3; an argument is echoed in the letters it was given, so "Green" stays capitalised in
// both output lines.
TEST_F(Service, StartsByCommandingTheInitialColourOnTheLowestGate) {
    const struct {
        std::vector<std::string> args;
        int value;
        const char* init_line;
        const char* command_line;  // null: none
    } cases[] = {
        {{}, 3, "init gate_control ...........redcurrent_gate_=3", nullptr},
        {{"Green"}, 1, "init gate_control ...........Greencurrent_gate_=1", "command: fileGreen"},
        {{"blue"}, 0, "init gate_control ...........bluecurrent_gate_=0", "command: fileblue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.init_line);
        ChildProcess& service = start(config(bus_.slave_path()), c.args);
        EXPECT_EQ(bus_.read_exactly(8, kPatience), command(1, c.value));
        EXPECT_EQ(bus_.read_until_quiet(kQuiet), Bytes{});
        ASSERT_TRUE(service.wait_for_stderr(c.init_line, kPatience));
        EXPECT_EQ(stop_with(SIGTERM).status, 15);
        // Checked again with the line end, once the output is complete: the wait above would also
        // accept a longer number, such as 10 for 1.
        EXPECT_NE(service.stderr_text().find(std::string(c.init_line) + "\n"), std::string::npos);
        if (c.command_line != nullptr) {
            // A match at position 0 means the command line is the very first thing on standard
            // output.
            EXPECT_EQ(service.stdout_text().rfind(std::string(c.command_line) + "\n", 0), 0U);
        }
    }
}

TEST_F(Service, PublishesItsReportAboutEverySecondAndFollowsARequest) {
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    // Subscribed before the service starts, so that the first report is not missed.
    ASSERT_TRUE(observer.subscribe(kReportTopic));
    GateSim sim(work_);
    start(config(sim.path()));
    // Counts the reports but does not time them: three within kPatience pass, whatever their
    // spacing.
    ASSERT_TRUE(observer.wait_for(kReportTopic, 3, kPatience));
    ASSERT_TRUE(subscribed());
    const auto reports = observer.received_on(kReportTopic);
    // The gates' status words came in before the first report: closing (4).
    EXPECT_EQ(reports[0].payload,
              R"({"lightsource":2,"relay_code":4,"self_id":"ctl-9","status":"red"})");
    const auto published = service_->stdout_text();
    EXPECT_NE(published.find("publish traffic light states: {\"lightsource\":2,\"relay_code\":4,"
                             "\"self_id\":\"ctl-9\",\"status\":\"red\"}\n"),
              std::string::npos);

    ASSERT_TRUE(observer.publish(kControlTopic, kGreenRequest));
    ASSERT_TRUE(
        service_->wait_for_stdout("change traffic light status from: red to green", kPatience));
    // Counted after the change was logged, so the report awaited next is one that arrives after
    // it; those received earlier may still say red.
    const std::size_t before = observer.received_on(kReportTopic).size();
    ASSERT_TRUE(observer.wait_for(kReportTopic, before + 1, kPatience));
    EXPECT_NE(observer.received_on(kReportTopic).back().payload.find("\"status\":\"green\""),
              std::string::npos);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(Service, ObeysARequestOnEveryGateAndRefusesOthers) {
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    GateSim sim(work_);
    ChildProcess& service = start(config(sim.path()));
    // Gate 3 comes last in a sweep, so its reply to the initial red means the start-up sweep is
    // through before any request is sent.
    ASSERT_TRUE(sim.process().wait_for_stdout("tx 03 03 02 00 04", kPatience));
    ASSERT_TRUE(subscribed());

    ASSERT_TRUE(observer.publish(kControlTopic, R"({"id": "ctl-7", "status": "green"})"));
    ASSERT_TRUE(
        service.wait_for_stderr(R"(invalid id: "ctl-7", self id: ctl-9, ignore)", kPatience));
    ASSERT_TRUE(observer.publish(kControlTopic, kGreenRequest));
    // The last gate's reply to green: by now the commands to all three gates stand in the
    // simulator's output.
    ASSERT_TRUE(sim.process().wait_for_stdout("tx 03 03 02 00 02", kPatience));
    const std::string rx = sim.process().stdout_text();
    // The last byte is the colour value, 01 for green, so the initial red commands, which carry
    // 03, cannot match.
    const std::size_t first = rx.find("rx 01 06 05 05 00 01");
    const std::size_t second = rx.find("rx 02 06 05 05 00 01");
    const std::size_t third = rx.find("rx 03 06 05 05 00 01");
    ASSERT_NE(first, std::string::npos) << rx;
    // The positions in the output give the order of the commands. A missing one is npos, the
    // largest value: without the second, the comparison with the third fails; without the third,
    // the last check does.
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(third, std::string::npos);
    EXPECT_TRUE(
        service.wait_for_stdout("change traffic light status from: red to green", kPatience));
    EXPECT_EQ(stop_with(SIGINT).status, 2);
}

TEST_F(Service, AStopBySignalEndsWithItsNumberAndTwoExitLogLines) {
    const struct {
        int sig;
        int status;
    } cases[] = {{SIGTERM, 15}, {SIGINT, 2}, {SIGSEGV, 11}};
    // A line from before the first run, which the service has to keep. The expected text grows
    // with each case, so every run must append its two lines to those of the runs before.
    std::string expected = "an earlier run\n";
    work_.write("exit_log.txt", expected);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        ChildProcess& service = start(config(bus_.slave_path()));
        ASSERT_TRUE(service.wait_for_stderr("init gate_control", kPatience));
        const ExitResult result = stop_with(c.sig);
        // Also for SIGSEGV: the process has to exit by itself with status 11, not be killed by the
        // signal.
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, c.status);
        expected += "Program exited due to signal: " + std::to_string(c.sig) +
                    "\nProgram exited normally.\n";
        EXPECT_EQ(work_.read("exit_log.txt"), expected);
        // Takes what the ended run left on the bus, so that the next run starts on an empty one.
        bus_.read_until_quiet(milliseconds(50));
    }
}

TEST_F(Service, AStopUnderLoadEndsPromptlyAndCleanly) {
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    GateSim sim(work_);
    ChildProcess& service = start(config(sim.path()));
    ASSERT_TRUE(subscribed());
    // Red and green alternate, so the requests keep asking for a change of colour. The flood is
    // declared after the observer it publishes through and is therefore destroyed before it.
    RequestFlood flood(observer, {R"({"id":"ctl-9","status":"red"})", kGreenRequest});
    // The first change shows that requests are being obeyed; the short sleep after it puts the
    // signal in the middle of that work.
    ASSERT_TRUE(service.wait_for_stdout("change traffic light status", kPatience));
    std::this_thread::sleep_for(milliseconds(200));
    // Signal and wait are separate steps here so that the time between them can be measured.
    service.send_signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    const ExitResult result = service.wait_exit(kPatience);
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 15);
    // Well inside a supervisor's stop time-out (90 s), also on a loaded
    // machine under a sanitizer.
    EXPECT_LT(took, seconds(15));
    EXPECT_EQ(work_.read("exit_log.txt"),
              "Program exited due to signal: 15\nProgram exited normally.\n");
}

TEST_F(Service, AnExitLogThatCannotBeOpenedIsReportedTwiceAfterASignal) {
    // A directory under the log's name makes opening it for writing fail whatever the user's
    // rights, which a file without write permission would not do for root.
    ASSERT_EQ(mkdir(work_.file("exit_log.txt").c_str(), 0755), 0);
    for (int sig : {SIGTERM, SIGSEGV}) {
        SCOPED_TRACE(sig);
        ChildProcess& service = start(config(bus_.slave_path()));
        ASSERT_TRUE(service.wait_for_stderr("init gate_control", kPatience));
        // The unwritable log does not change the exit status.
        EXPECT_EQ(stop_with(sig).status, sig);
        const std::string err = service.stderr_text();
        const std::string failed = "Failed to open log file!\n";
        const std::size_t once = err.find(failed);
        ASSERT_NE(once, std::string::npos) << err;
        // The search goes on behind the first message, so that the same one is not counted twice.
        EXPECT_NE(err.find(failed, once + failed.size()), std::string::npos) << err;
    }
}

TEST_F(Service, AMissingControlTopicEndsTheStartUpWithStatus255) {
    // The bus does not exist either, yet the exact comparison of standard error below allows no
    // word about it: the configuration's error has to be the only one reported.
    nlohmann::json c = config("/nonexistent/ttyGATE");
    c.erase("control_topic");
    ChildProcess& service = start(c);
    const ExitResult result = service.wait_exit(kPatience);
    // The process can be gone before its output has all been read; the comparison of the whole
    // text needs both pipes at their end.
    service.wait_output_closed(kPatience);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(service.stderr_text(),
              "catch exception: [json.exception.type_error.302] type must be string, but is "
              "null\n");
    // One line only, as no signal ended the run.
    EXPECT_EQ(work_.read("exit_log.txt"), "Program exited normally.\n");
}

TEST_F(Service, ABrokerStartedLaterIsReachedAndObeyed) {
    testsupport::MosquittoBroker::Options later;
    // The broker has its port before it runs, so the configuration can name it while nothing
    // listens there.
    later.start = false;
    testsupport::MosquittoBroker broker(later);
    nlohmann::json c = config(bus_.slave_path());
    c["mqtt_server_port"] = broker.port();
    ChildProcess& service = start(c);
    ASSERT_TRUE(service.wait_for_stdout(
        "mqtt client init done, connecting to 127.0.0.1:" + std::to_string(broker.port()),
        kPatience));
    // Acknowledging the whole initial sweep leaves the bus quiet, so the next 8 bytes read are the
    // request's first command and not a leftover of the start-up.
    acknowledge_sweep(bus_.read_exactly(8, kPatience));
    // The service is already running and has to get through to the broker by its own further
    // attempts.
    broker.start();
    ASSERT_TRUE(subscribed());
    mqtt_test::Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.publish(kControlTopic, kGreenRequest));
    EXPECT_EQ(bus_.read_exactly(8, kPatience), command(1, 1));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(Service, ControlStillWorksAfterTheBrokerRestarted) {
    start(config(bus_.slave_path()));
    acknowledge_sweep(bus_.read_exactly(8, kPatience));
    ASSERT_TRUE(subscribed());
    broker_.stop();
    broker_.start();
    // The subscription made again on the new connection.
    ASSERT_TRUE(subscribed(2));
    // Made only after the restart, so the test does not depend on the observer reconnecting too.
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.publish(kControlTopic, kGreenRequest));
    EXPECT_EQ(bus_.read_exactly(8, kPatience), command(1, 1));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

// A loopback listener whose accept queue is full and which never accepts: a
// connection attempt to it stalls until the system gives up (minutes).
class StalledListener {
  public:
    StalledListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The calls depend on each other and run in this order, stopping at the first failure.
        // Binding to port 0 lets the system choose a free port, which getsockname then writes into
        // the address; the fillers below connect to it.
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        // Fill the queue: later attempts get no answer to their SYN.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, since the attempts that find the queue full would otherwise stall the
            // test itself; connect then returns EINPROGRESS, which counts as success. Linux queues
            // one connection even for a backlog of 0, so four attempts are more than enough.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd >= 0) {
                fillers_.push_back(fd);
            }
            if (fd < 0 ||
                (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                 errno != EINPROGRESS)) {
                throw std::runtime_error("cannot fill the listen queue on loopback");
            }
        }
        // Time for the handshakes to finish, so that the queue is full before the service tries to
        // connect.
        std::this_thread::sleep_for(milliseconds(100));
    }
    ~StalledListener() {
        for (const int fd : fillers_) {
            ::close(fd);
        }
        ::close(listener_);
    }
    // A copy would close the same descriptors a second time.
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;
    unsigned short port() const { return port_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    unsigned short port_ = 0;
};

TEST_F(Service, SaysWhenItLosesTheBrokerAndQuietlyOncePerOutage) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        // The first round killed the broker, so the second has to start it again.
        if (!broker_.running()) {
            broker_.start();
        }
        ChildProcess& service = start(config(bus_.slave_path(), {{"quiet", quiet}}));
        acknowledge_sweep(bus_.read_exactly(8, kPatience));
        ASSERT_TRUE(service.wait_for_stdout(mqtt_test::kAccepted, kPatience));
        // Killed rather than stopped, so the connection breaks without an orderly end.
        broker_.kill();
        ASSERT_TRUE(service.wait_for_stdout("mqtt disconnected: ", kPatience));
        // Three reports while the broker is away.
        ASSERT_TRUE(wait_for_occurrences([&] { return service.stdout_text(); },
                                         "Error publishing: ", quiet ? 1 : 3, kPatience));
        // At about one report a second this spans two more of them. In quiet mode they must add
        // nothing to the one error line already seen.
        std::this_thread::sleep_for(milliseconds(2500));
        EXPECT_EQ(stop_with(SIGTERM).status, 15);
        const std::string out = service.stdout_text();
        EXPECT_EQ(count_of(out, "mqtt disconnected: The connection was lost."), 1U) << out;
        const std::size_t not_connected = count_of(out, mqtt_test::kNotConnected);
        if (quiet) {
            EXPECT_EQ(not_connected, 1U);
            // Quiet mode also drops the line for each published report, those from before the
            // outage included.
            EXPECT_EQ(count_of(out, "publish traffic light states: "), 0U);
        } else {
            // A lower bound, since the number of reports during the outage depends on timing.
            EXPECT_GE(not_connected, 3U);
        }
    }
}

TEST_F(Service, AnOrderlyEndIsNoLostConnection) {
    ChildProcess& service = start(config(bus_.slave_path()));
    // Without a connection that was really made, finding no message about its loss would prove
    // nothing.
    ASSERT_TRUE(service.wait_for_stdout(mqtt_test::kAccepted, kPatience));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    EXPECT_EQ(count_of(service.stdout_text(), "mqtt disconnected: "), 0U);
}

TEST_F(Service, ConnectsWithTheClientIdItIsGiven) {
    start(config(bus_.slave_path(), {{"mqtt_client_id", "gate-ctl-9"}}));
    ASSERT_TRUE(service_->wait_for_stdout(mqtt_test::kAccepted, kPatience));
    // Read from the broker's log, which shows the id that arrived and not the one configured. The
    // spaces around it keep a longer id from matching.
    EXPECT_TRUE(broker_.wait_for_log(" as gate-ctl-9 ", 1, kPatience)) << broker_.log();
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(Service, SubscribesWithTheQosItIsGivenAndStillObeys) {
    start(config(bus_.slave_path(), {{"mqtt_subscribe_qos", 0}}));
    acknowledge_sweep(bus_.read_exactly(8, kPatience));
    // The grant names the QoS the broker gave, so a 0 here shows that the setting went into the
    // subscription. The request after it must still get through.
    ASSERT_TRUE(service_->wait_for_stdout("on_subscribe: 0 :granted qos = 0", kPatience));
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.publish(kControlTopic, kGreenRequest));
    EXPECT_EQ(bus_.read_exactly(8, kPatience), command(1, 1));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(Service, TheInitialColourNeverWaitsForABrokerThatDoesNotAnswer) {
    const StalledListener broker;
    nlohmann::json c = config(bus_.slave_path());
    c["mqtt_server_port"] = broker.port();
    // Taken before the start, so that the limit covers the whole start-up.
    const auto started = std::chrono::steady_clock::now();
    ChildProcess& service = start(c);
    // The attempt stalls for minutes; the start-up, even loaded, takes seconds.
    ASSERT_EQ(bus_.read_exactly(8, seconds(20)), command(1, 3));
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(20));
    // This line shows that the attempt has begun, so the signal below comes while it is pending.
    EXPECT_TRUE(service.wait_for_stdout(
        "mqtt client init done, connecting to 127.0.0.1:" + std::to_string(broker.port()),
        kPatience));
    // A stop while the attempt is still under way.
    service.send_signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    const ExitResult result = service.wait_exit(kPatience);
    // Not the minutes of the attempt; room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, seconds(10));
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 15);
    // The exit log is complete although the connection was never made.
    EXPECT_EQ(work_.read("exit_log.txt"),
              "Program exited due to signal: 15\nProgram exited normally.\n");
}

}  // namespace
}  // namespace servicetest
