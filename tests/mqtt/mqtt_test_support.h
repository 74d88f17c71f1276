// Helpers of the MQTT tests: a live tap on standard output, an independent
// MQTT peer over libmosquitto (the observer), the rule that every case using
// the process-wide client runs in a process of its own, and the client's
// shutdown once a test program's cases have run (linked into every program
// that uses these helpers).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fd_tap.h"

struct mosquitto;
struct mosquitto_message;

namespace mqtt_test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The bound of a wait for what must come: process start-up, a handshake, some
// back-off periods, on a loaded machine and under a sanitizer. It costs
// nothing when the thing comes; it only bounds a failing case.
constexpr milliseconds kLong{60000};

// The client is one per process. A case that uses it calls this first: when
// an earlier case of this process used it already (the program was run
// without ctest, which runs each case alone), the case runs again in a child
// process of this program, is judged there, and this returns true.
bool rerun_in_own_process();
#define MQTT_CASE_IN_OWN_PROCESS()               \
    do {                                         \
        if (::mqtt_test::rerun_in_own_process()) \
            return;                              \
    } while (0)

// The client's lines that the tests wait for.
const std::string kAccepted = "on_connect: Connection Accepted.";
const std::string kSubscribed = "on_subscribe: 0 :granted qos = 1";
const std::string kNotConnected = "Error publishing: The client is not currently connected.";

// A live tap on standard output, where the client's lines go.
class StdoutTap : public testsupport::FdTap {
  public:
    StdoutTap() : FdTap(1) {}
};

// One message as the observer received it.
struct Received {
    std::string topic;
    std::string payload;  // the bytes
    int qos = 0;
    bool retain = false;
};

struct ObserverTls {
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
};

// An MQTT client of its own (libmosquitto, its own loop thread), with which
// the tests publish to the client under test and watch what it sends.
class Observer {
  public:
    // Connects and waits for the broker's acceptance; throws
    // std::runtime_error when it does not come within 30 s.
    Observer(unsigned short port, const std::string& user, const std::string& password,
             const ObserverTls& tls = ObserverTls());
    ~Observer();
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    // Subscribes (QoS 1) and waits for the SUBACK.
    bool subscribe(const std::string& topic, milliseconds timeout = kLong);
    // Publishes (QoS 1) and waits for the PUBACK.
    bool publish(const std::string& topic, const std::string& payload, bool retain = false,
                 milliseconds timeout = kLong);

    // Waits until `count` messages on `topic` have arrived.
    bool wait_for(const std::string& topic, std::size_t count = 1, milliseconds timeout = kLong);
    std::vector<Received> received();
    std::vector<Received> received_on(const std::string& topic);

  private:
    static void on_connect(struct mosquitto*, void* self, int rc);
    static void on_subscribe(struct mosquitto*, void* self, int mid, int, const int*);
    static void on_publish(struct mosquitto*, void* self, int mid);
    static void on_message(struct mosquitto*, void* self, const struct mosquitto_message* m);

    struct mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    int connack_ = -1;                // under mutex_
    std::vector<int> subacked_;       // under mutex_
    std::vector<int> puback_;         // under mutex_
    std::vector<Received> received_;  // under mutex_
};

// Payload <-> text of bytes.
std::vector<unsigned char> bytes(const std::string& text);
std::string text_of(const std::vector<unsigned char>& payload);

// Collects what a subscriber's handler receives (network thread).
class Inbox {
  public:
    std::function<void(const std::vector<unsigned char>&)> handler();
    bool wait_for(std::size_t count, milliseconds timeout = kLong);
    std::vector<std::string> payloads();

  private:
    std::mutex mutex_;
    std::condition_variable grown_;
    std::vector<std::string> payloads_;
};

// A listener on a stopped broker's port that closes every connection at once
// (no CONNACK: a failed attempt) and counts them, so that a test sees the
// client's retries, which it makes silently, while the broker is away.
class ClosingListener {
  public:
    // Throws std::runtime_error when it cannot listen on 127.0.0.1:port.
    explicit ClosingListener(unsigned short port);
    ~ClosingListener();
    ClosingListener(const ClosingListener&) = delete;
    ClosingListener& operator=(const ClosingListener&) = delete;

    // Waits until `count` connections have come.
    bool wait_for(int count, milliseconds timeout = kLong);

  private:
    void serve();

    int fd_ = -1;
    std::atomic<bool> running_{true};
    std::atomic<int> closed_{0};
    std::thread thread_;  // last: it starts once the rest is there
};

// `text` without its lines that begin with `start`: what else a stream held.
std::string other_lines(const std::string& text, const std::string& start);

// The client's line for each failed attempt's reason, on standard error.
const std::string kConnectionFailed = "mqtt connection failed: ";

// The text of the library's CONNACK and error codes, for the expected lines.
std::string connack_text(int code);
std::string error_text(int code);

}  // namespace mqtt_test
