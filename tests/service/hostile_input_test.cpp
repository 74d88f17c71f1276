// The service against hostile or mistaken input: requests that would exhaust
// its stack or memory, settings that would drive another address or port,
// a configuration whose error would show the password, a retained request
// that the broker sends again, and a broker that goes away for good.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "mqtt/mqtt_test_support.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

using testsupport::ChildProcess;
using testsupport::ExitResult;

const std::string kGreenRequest = R"({"id": "ctl-9", "status": "green"})";

class HostileInput : public Service {
  protected:
    // Starts the service on the test's bus and waits for its initial command
    // and its subscription.
    ChildProcess& start_subscribed(const nlohmann::json& extra = {}) {
        ChildProcess& service = start(config(bus_.slave_path(), extra));
        const Bytes first = bus_.read_exactly(8, kPatience);
        EXPECT_EQ(first, command(1, 3));
        EXPECT_EQ(acknowledge_sweep(first), (std::vector<Bytes>{command(2, 3), command(3, 3)}));
        EXPECT_TRUE(subscribed());
        return service;
    }
};

TEST_F(HostileInput, DeepAndOversizedRequestsAreDroppedAndTheNextOneObeyed) {
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ChildProcess& service = start_subscribed();
    const struct {
        std::string payload;
        std::string line;
    } cases[] = {
        // Before the limits, this one crashed the service on its echo.
        {std::string(100000, '[') + std::string(100000, ']'),
         "drop control request: payload of 200000 bytes exceeds 65536 bytes"},
        {std::string(30000, '[') + std::string(30000, ']'),
         "drop control request: nesting deeper than 32"},
        {std::string(70000, ' '),
         "drop control request: payload of 70000 bytes exceeds 65536 bytes"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(observer.publish(kControlTopic, c.payload));
        EXPECT_TRUE(service.wait_for_stderr(c.line, kPatience)) << service.stderr_text();
    }
    EXPECT_EQ(bus_.read_until_quiet(kQuiet), Bytes{});
    ASSERT_TRUE(observer.publish(kControlTopic, kGreenRequest));
    EXPECT_EQ(bus_.read_exactly(8, kPatience), command(1, 1));
    EXPECT_TRUE(service.wait_for_stdout("recv control request: ", kPatience));
    EXPECT_EQ(count_of(service.stdout_text(), "recv control request: "), 1U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

#ifndef BARRIER_GATE_SANITIZED
// The peak resident memory of a process, in KiB, from /proc.
long peak_memory_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The sanitizers' own bookkeeping would inflate the figure.
TEST_F(HostileInput, ATenMegabyteRequestLeavesThePeakMemorySmall) {
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ChildProcess& service = start_subscribed();
    ASSERT_TRUE(observer.publish(kControlTopic, std::string(10 << 20, 'x'), false, seconds(30)));
    ASSERT_TRUE(
        service.wait_for_stderr("payload of 10485760 bytes exceeds 65536 bytes", kPatience));
    const long peak = peak_memory_kib(service.pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 32 * 1024);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}
#endif

// Each refused setting ends the start-up with its line and status 255 before
// the client connects (the broker sees no connection, so no "online") and
// before the bus is opened.
TEST_F(HostileInput, RefusedSettingsNeverConnectNorOpenTheBus) {
    const std::string absent = work_.file("absent.pem");
    const std::string pem = work_.write("client.pem", "-----BEGIN CERTIFICATE-----\n");
    const struct {
        nlohmann::json extra;
        std::string line;
    } cases[] = {
        {{{"barrier_num_map", {{{"id", 1}}, {{"id", 256}}}}},
         "barrier_num_map id must be from 1 to 247: 256"},
        {{{"barrier_num_map", {{{"id", -1}}}}}, "barrier_num_map id must be from 1 to 247: -1"},
        {{{"barrier_num_map", {{{"id", 300.5}}}}},
         "barrier_num_map id must be from 1 to 247: 300.5"},
        {{{"mqtt_server_port", 65536}}, "mqtt_server_port must be from 1 to 65535"},
        {{{"mqtt_tls_ca_file", absent}},
         "mqtt_tls_ca_file: cannot read " + absent + ": No such file or directory"},
        {{{"mqtt_tls_ca_file", pem}, {"mqtt_tls_cert_file", pem}},
         "mqtt_tls_cert_file: set without mqtt_tls_key_file"},
        {{{"mqtt_tls_ca_file", pem}, {"mqtt_tls_key_file", pem}},
         "mqtt_tls_key_file: set without mqtt_tls_cert_file"},
        {{{"control_topic", nullptr}},
         "[json.exception.type_error.302] type must be string, but is null"},
        {{{"response_timeout_ms", 0}},
         "response_timeout_ms must be from 1 to 3600000 (milliseconds)"},
        {{{"failsafe_colour", "blue"}}, "failsafe_colour must be red, green or yellow"},
        {{{"failsafe_after_s", 86401}}, "failsafe_after_s must be from 1 to 86400"},
        {{{"failsafe_after_s", "60"}},
         "[json.exception.type_error.302] type must be number, but is string"},
        {{{"mqtt_server_pwd_file", work_.write("pwd", "p\n")}},
         "mqtt_server_pwd and mqtt_server_pwd_file are both set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        nlohmann::json settings = config(bus_.slave_path(), c.extra);
        settings["availability_topic"] = "road/ctl-9/availability";
        if (settings["control_topic"].is_null()) {
            settings.erase("control_topic");
        }
        ChildProcess& service = start(settings);
        const ExitResult result = service.wait_exit(kPatience);
        service.wait_output_closed(kPatience);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(service.stderr_text(), "catch exception: " + c.line + "\n");
        EXPECT_EQ(service.stdout_text(), "");
    }
    EXPECT_EQ(broker_.log_count("New connection from"), 0U) << broker_.log();
    EXPECT_EQ(bus_.read_until_quiet(kQuiet), Bytes{});
}

TEST_F(HostileInput, AKeyFileTheServiceMayNotReadStopsTheStartUp) {
    const std::string key = work_.write("client.key", "-----BEGIN PRIVATE KEY-----\n");
    ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    ASSERT_EQ(chmod(work_.path().c_str(), 0755), 0);
    nlohmann::json settings = config(bus_.slave_path(), {{"mqtt_tls_ca_file", key}});
    const std::string path = work_.write("config.json", settings.dump());
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    // Root reads any file: run as an unprivileged user.
    const testsupport::RunResult r =
        testsupport::run_to_exit({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups", BARRIER_GATE_BIN, path},
                                 work_.path());
    EXPECT_EQ(r.exit.status, 255);
    EXPECT_EQ(
        r.err.rfind(
            "catch exception: mqtt_tls_ca_file: cannot read " + key + ": Permission denied\n", 0),
        0U)
        << r.err;
}

// Every piece of four characters of the password, none of which may show.
std::vector<std::string> pieces_of(const std::string& password) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at + 4 <= password.size(); ++at) {
        pieces.push_back(password.substr(at, 4));
    }
    return pieces;
}

TEST_F(HostileInput, NoFailedStartShowsAnyPartOfThePassword) {
    const std::string before = "Wq7zK3pL";
    const std::string after = "m9Vx2RtY";
    const std::string head = R"({"mqtt_server_ip": "127.0.0.1", "mqtt_server_port": 1883,
        "mqtt_server_user": "gate", "mqtt_server_pwd": ")";
    const std::string cases[] = {
        head + before + "\\q" + after + "\"}",             // a bad escape inside it
        head + before + "\t" + after + "\"}",              // a raw control character
        head + before + "\xC3\x28" + after + "\"}",        // ill-formed UTF-8
        head + before + "\\u12" + after + "\"}",           // a short \u escape
        head + before + after,                             // no closing quote
        head + before + after + "\" \"self_id\": \"c\"}",  // a missing comma after it
        head + before + after + "\", \"barrier_num_map\": [{\"id\": 0}]}",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        testsupport::TempDir dir;
        const testsupport::RunResult r =
            testsupport::run_to_exit({BARRIER_GATE_BIN, dir.write("c.json", text)}, dir.path());
        EXPECT_EQ(r.exit.status, 255);
        EXPECT_EQ(r.err.rfind("catch exception: ", 0), 0U) << r.err;
        const std::string everything = r.out + r.err + dir.read("exit_log.txt");
        for (const std::string& piece : pieces_of(before + after)) {
            EXPECT_EQ(everything.find(piece), std::string::npos) << piece << " in " << everything;
        }
    }
}

class StateFile : public Service {
  protected:
    // The three commands of a sweep of `colour`, from gate 1.
    static std::vector<Bytes> sweep_of(int colour) {
        return {command(1, colour), command(2, colour), command(3, colour)};
    }
};

TEST_F(StateFile, OneThatDoesNotParseIsIgnoredAndReplaced) {
    {
        mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
        ASSERT_TRUE(observer.publish(kControlTopic, kGreenRequest, true));
    }
    work_.write("state.json", "{\"accepted_requests\": ");
    ChildProcess& service = start(config(bus_.slave_path()));
    ASSERT_TRUE(service.wait_for_stderr(
        "state file state.json ignored: [json.exception.parse_error", kPatience));
    const Bytes first = bus_.read_exactly(8, kPatience);
    ASSERT_EQ(first, command(1, 3));
    ASSERT_TRUE(
        service.wait_for_stdout("change traffic light status from: red to green", kPatience));
    EXPECT_EQ(acknowledge_sweep(first), sweep_of(1));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    // The digest of the request: the first 128 bits of its SHA-256.
    EXPECT_EQ(nlohmann::json::parse(work_.read("state.json")),
              nlohmann::json({{"accepted_requests", {"59597992e7427b572045a5205ed6296d"}}}));
}

TEST_F(HostileInput, TheFailsafeColourComesOnceTheBrokerHasBeenLostLongEnough) {
    ChildProcess& service =
        start_subscribed({{"failsafe_colour", "Yellow"}, {"failsafe_after_s", 1}});
    // Connected: nothing, however long.
    EXPECT_EQ(bus_.read_until_quiet(milliseconds(1500)), Bytes{});
    broker_.kill();
    ASSERT_TRUE(
        service.wait_for_stderr("broker lost for 1 s, commanding failsafe yellow", kPatience));
    EXPECT_EQ(bus_.read_exactly(8, kPatience), command(1, 2));
    EXPECT_TRUE(
        service.wait_for_stdout("change traffic light status from: red to yellow", kPatience));
    // Once per outage.
    EXPECT_EQ(bus_.read_until_quiet(milliseconds(2500)), Bytes{});
    EXPECT_EQ(count_of(service.stderr_text(), "commanding failsafe"), 1U);
    EXPECT_EQ(count_of(service.stdout_text(), "recv control request: "), 0U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(HostileInput, TheFailsafeOutageCountsFromTheStartWhenTheBrokerNeverCameUp) {
    broker_.stop();
    ChildProcess& service =
        start(config(bus_.slave_path(), {{"failsafe_colour", "green"}, {"failsafe_after_s", 2}}));
    acknowledge_sweep(bus_.read_exactly(8, kPatience));
    ASSERT_TRUE(
        service.wait_for_stderr("broker lost for 2 s, commanding failsafe green", kPatience));
    EXPECT_EQ(bus_.read_exactly(8, kPatience), command(1, 1));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

}  // namespace
}  // namespace servicetest
