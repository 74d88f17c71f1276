// The broker's presence through the process-wide client: a broker that stops
// answering (SIGSTOP, a black hole) is no longer present and its connection
// is given up within seconds, without a DISCONNECT so that the will goes out;
// a broker on a slow path (every packet delayed by 1 s each way) stays
// present.
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mqtt/mqtt_test_support.h"
#include "mqtt_dataio/client.h"
#include "mqtt_dataio/publisher.h"
#include "mqtt_dataio/subscriber.h"
#include "support/delay_relay.h"
#include "support/mosquitto_broker.h"

namespace {

using mqtt_dataio::client;
using mqtt_dataio::Payload;
using mqtt_dataio::publisher;
using mqtt_dataio::subscriber;
using namespace mqtt_test;
using testsupport::MosquittoBroker;

const std::string kReport = "bg/report";
const std::string kControl = "bg/control";
const std::string kAvail = "bg/availability";
const std::string kGivenUp = "mqtt disconnected: no acknowledgement for 10 s";
// From the stop: the report that goes unacknowledged (up to a second later),
// the client's five seconds, a pass of its loop; the rest is room for a loaded
// machine. The exact rules are the presence tests' own (times passed in).
constexpr milliseconds kPresenceBound{12000};
// Likewise with the client's ten seconds.
constexpr milliseconds kGiveUpBound{18000};

bool present_now() {
    return client::ins().present(Clock::now());
}

// Waits until the client's presence is `wanted`.
bool presence_becomes(bool wanted, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (present_now() != wanted) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// Publishes a report through the client once a second, from a thread of its
// own, until it goes: what the service's status report does.
class Reports {
  public:
    Reports() : thread_([this] { run(); }) {}
    ~Reports() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
        }
        stopped_.notify_all();
        thread_.join();
    }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

  private:
    void run() {
        publisher<Payload> pub(kReport);
        std::unique_lock<std::mutex> lock(mutex_);
        for (int n = 0; running_; ++n) {
            lock.unlock();
            pub.publish(bytes("report " + std::to_string(n)));
            lock.lock();
            stopped_.wait_for(lock, seconds(1), [this] { return !running_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable stopped_;
    bool running_ = true;  // under mutex_
    std::thread thread_;   // last: it starts once the rest is there
};

// The broker stopped (SIGSTOP) from its construction until resume() or its
// end, so that the broker can always be stopped at the test's end.
class Stall {
  public:
    explicit Stall(const MosquittoBroker& broker) : pid_(broker.pid()) { ::kill(pid_, SIGSTOP); }
    ~Stall() { resume(); }
    Stall(const Stall&) = delete;
    Stall& operator=(const Stall&) = delete;
    void resume() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_;
};

TEST(MqttBrokerStall, AStoppedBrokerIsNotPresentAndItsConnectionIsGivenUpWithTheWill) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker;
    StdoutTap tap;
    Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.subscribe(kAvail));
    Inbox inbox;
    auto control = std::make_shared<subscriber<Payload>>(kControl, inbox.handler());
    client::ins().set_availability_topic(kAvail);
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(tap.wait_for(kSubscribed, 1, kLong)) << tap.text();
    ASSERT_TRUE(observer.wait_for(kAvail, 1)) << tap.text();  // "online"
    Reports reports;
    ASSERT_TRUE(presence_becomes(true, kLong)) << tap.text();

    {
        Stall stall(broker);
        const Clock::time_point stopped = Clock::now();
        EXPECT_TRUE(presence_becomes(false, kPresenceBound)) << tap.text();
        const auto left =
            std::chrono::duration_cast<milliseconds>(kGiveUpBound - (Clock::now() - stopped));
        ASSERT_TRUE(tap.wait_for(kGivenUp, 1, left)) << tap.text();
        EXPECT_FALSE(client::ins().connected());
    }
    EXPECT_EQ(tap.count("mqtt disconnected: "), 1u) << tap.text();
    // The broker, going on, finds the connection closed without a DISCONNECT
    // and sends the will; the client connects again with its back-off.
    ASSERT_TRUE(observer.wait_for(kAvail, 3, kLong)) << tap.text();
    const auto avail = observer.received_on(kAvail);
    EXPECT_EQ(avail[1].payload, "offline");
    EXPECT_EQ(avail[2].payload, "online");
    ASSERT_TRUE(tap.wait_for(kSubscribed, 2, kLong)) << tap.text();
    EXPECT_TRUE(presence_becomes(true, kLong)) << tap.text();
    EXPECT_EQ(tap.count(kAccepted), 2u) << tap.text();
}

TEST(MqttBrokerStall, ABrokerOnAPathThatDelaysEveryPacketByASecondStaysPresent) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker;
    testsupport::DelayRelay relay(broker.port(), milliseconds(1000));
    StdoutTap tap;
    Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.subscribe(kReport));
    Inbox inbox;
    auto control = std::make_shared<subscriber<Payload>>(kControl, inbox.handler());
    client::ins().init("127.0.0.1", relay.port(), broker.user(), broker.password());
    // CONNECT, CONNACK, SUBSCRIBE, SUBACK: four delays of a second.
    ASSERT_TRUE(tap.wait_for(kSubscribed, 1, kLong)) << tap.text();
    Reports reports;
    ASSERT_TRUE(presence_becomes(true, kLong)) << tap.text();
    const std::size_t reports_before = observer.received_on(kReport).size();

    // Twenty seconds and fifteen reports through the path at least (a loaded
    // machine may take longer for them), each acknowledged two seconds after
    // it went.
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + kLong;
    std::size_t absent_samples = 0;
    while (Clock::now() < start + seconds(20) ||
           observer.received_on(kReport).size() < reports_before + 15) {
        ASSERT_LT(Clock::now(), deadline) << "fifteen reports did not come through\n" << tap.text();
        absent_samples += present_now() ? 0 : 1;
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(absent_samples, 0u);
    EXPECT_EQ(tap.count("mqtt disconnected: "), 0u) << tap.text();
    EXPECT_EQ(tap.count(kAccepted), 1u) << tap.text();
}

}  // namespace
