/*
 * Gives the tests a second MQTT peer, collectors for received messages, a listener that takes a
 * broker's port, and the rerun of a case in a child process. Observer and Inbox work alike: a
 * callback appends to a list under the mutex and notifies, while the test thread waits, with a
 * time-out, for a condition over the whole list, so what came before the wait began still counts.
 * ClosingListener instead counts in an atomic that its waiter polls. A wait that times out returns
 * false, except in the Observer's constructor, which throws.
 */
#include "mqtt/mqtt_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "mqtt_dataio/client.h"
#include "support/child_process.h"

namespace mqtt_test {

namespace {

// Nothing shuts the client down at exit: a test program does it after its
// cases, as the service does before main returns, so that the network thread
// has ended before the exit functions (OpenSSL's cleanup among them) run.
class ClientShutdownAfterTheCases : public ::testing::Environment {
  public:
    void TearDown() override { mqtt_dataio::client::ins().shutdown(); }
};

::testing::Environment* const client_shutdown =
    ::testing::AddGlobalTestEnvironment(new ClientShutdownAfterTheCases);

}  // namespace

// The first call in a process sets the flag and returns false, so the calling case goes on with
// its body. A later call starts the same program filtered to the current case; there the flag is
// fresh and the case's own call is the first, so reruns do not nest. True means "return now",
// whether the child passed or failed.
bool rerun_in_own_process() {
    static bool used = false;
    if (!used) {
        used = true;
        return false;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    char exe[PATH_MAX] = {};
    // readlink writes no terminating zero, only a length, which is why the path is built from n
    // below.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        ADD_FAILURE() << "cannot find this program to run " << name << " alone";
        return true;
    }
    const auto result = testsupport::run_to_exit(
        {std::string(exe, static_cast<std::size_t>(n)), "--gtest_filter=" + name}, ".",
        seconds(110));
    EXPECT_TRUE(result.exit.exited && result.exit.status == 0)
        << name << " in a process of its own:\n"
        << result.out << result.err;
    return true;
}

// --- Observer ---

Observer::Observer(unsigned short port, const std::string& user, const std::string& password,
                   const ObserverTls& tls) {
    mosquitto_lib_init();
    // A null id makes the library generate one, which it permits only with a clean session;
    // observers that overlap therefore do not push each other off the broker. The last argument
    // comes back as `self` in each callback.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (mosq_ == nullptr) {
        throw std::runtime_error("observer: mosquitto_new failed");
    }
    mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    // The callbacks are set before the connection and its loop thread exist, so the first CONNACK
    // cannot slip by unseen.
    mosquitto_connect_callback_set(mosq_, &Observer::on_connect);
    mosquitto_subscribe_callback_set(mosq_, &Observer::on_subscribe);
    mosquitto_publish_callback_set(mosq_, &Observer::on_publish);
    mosquitto_message_callback_set(mosq_, &Observer::on_message);
    if (!tls.ca_file.empty()) {
        const int rc =
            mosquitto_tls_set(mosq_, tls.ca_file.c_str(), nullptr,
                              tls.cert_file.empty() ? nullptr : tls.cert_file.c_str(),
                              tls.key_file.empty() ? nullptr : tls.key_file.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            throw std::runtime_error(std::string("observer: tls: ") + mosquitto_strerror(rc));
        }
    }
    // Success here means only that the connection was made and CONNECT sent. The broker's verdict
    // arrives later on the loop thread, through on_connect.
    int rc = mosquitto_connect(mosq_, "127.0.0.1", port, 60);
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_loop_start(mosq_);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        // A constructor that throws gets no destructor call, so the handle has to be released
        // here.
        mosquitto_destroy(mosq_);
        throw std::runtime_error(std::string("observer: connect: ") + mosquitto_strerror(rc));
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, seconds(30), [&] { return connack_ >= 0; }) || connack_ != 0) {
        // mosquitto_loop_stop joins the loop thread, which may be inside a callback waiting for
        // this mutex; joining with the lock held could deadlock.
        lock.unlock();
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
        throw std::runtime_error("observer: not accepted by the broker");
    }
}

Observer::~Observer() {
    // The order matters: the disconnect lets the loop end, the unforced stop then joins its
    // thread, and only after that may the handle and the members used by the callbacks go away.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void Observer::on_connect(struct mosquitto*, void* self, int rc) {
    auto* o = static_cast<Observer*>(self);
    std::lock_guard<std::mutex> lock(o->mutex_);
    // Keeps the first answer only, since the loop thread reconnects by itself and may report
    // again. -1 means no answer yet, 0 accepted, and a positive code a refusal.
    if (o->connack_ < 0) {
        o->connack_ = rc;
    }
    o->changed_.notify_all();
}

void Observer::on_subscribe(struct mosquitto*, void* self, int mid, int, const int*) {
    auto* o = static_cast<Observer*>(self);
    std::lock_guard<std::mutex> lock(o->mutex_);
    o->subacked_.push_back(mid);
    o->changed_.notify_all();
}

void Observer::on_publish(struct mosquitto*, void* self, int mid) {
    auto* o = static_cast<Observer*>(self);
    std::lock_guard<std::mutex> lock(o->mutex_);
    o->puback_.push_back(mid);
    o->changed_.notify_all();
}

void Observer::on_message(struct mosquitto*, void* self, const struct mosquitto_message* m) {
    auto* o = static_cast<Observer*>(self);
    // The library frees the message after the callback returns, so topic and payload are copied,
    // and this is done before taking the lock.
    Received r;
    r.topic = m->topic;
    // An empty message may carry a null payload pointer; it is recorded with an empty string.
    if (m->payloadlen > 0) {
        r.payload.assign(static_cast<const char*>(m->payload),
                         static_cast<std::size_t>(m->payloadlen));
    }
    r.qos = m->qos;
    r.retain = m->retain;
    std::lock_guard<std::mutex> lock(o->mutex_);
    o->received_.push_back(r);
    o->changed_.notify_all();
}

bool Observer::subscribe(const std::string& topic, milliseconds timeout) {
    int mid = 0;
    if (mosquitto_subscribe(mosq_, &mid, topic.c_str(), 1) != MOSQ_ERR_SUCCESS) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Ids stay in the list, so a SUBACK that arrives between the request and this lock is still
    // found by the first check.
    return changed_.wait_for(lock, timeout, [&] {
        for (int m : subacked_) {
            if (m == mid) {
                return true;
            }
        }
        return false;
    });
}

bool Observer::publish(const std::string& topic, const std::string& payload, bool retain,
                       milliseconds timeout) {
    int mid = 0;
    std::unique_lock<std::mutex> lock(mutex_);  // so the PUBACK cannot come before mid is kept
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.empty() ? nullptr : payload.data(), 1,
                          retain) != MOSQ_ERR_SUCCESS) {
        return false;
    }
    return changed_.wait_for(lock, timeout, [&] {
        for (int m : puback_) {
            if (m == mid) {
                return true;
            }
        }
        return false;
    });
}

// Counts since the observer was created, not since this call: after one message on a topic,
// waiting for the next one takes a count of 2. The topic is compared literally, without wildcards.
bool Observer::wait_for(const std::string& topic, std::size_t count, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (const auto& r : received_) {
            if (r.topic == topic) {
                ++n;
            }
        }
        return n >= count;
    });
}

std::vector<Received> Observer::received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<Received> Observer::received_on(const std::string& topic) {
    std::vector<Received> on;
    // Filters a copy, so the lock is not held during the loop.
    for (const auto& r : received()) {
        if (r.topic == topic) {
            on.push_back(r);
        }
    }
    return on;
}

// --- payloads and texts ---

std::vector<unsigned char> bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

std::string text_of(const std::vector<unsigned char>& payload) {
    return std::string(payload.begin(), payload.end());
}

// The returned function captures `this`, so the Inbox must outlive whatever holds the handler.
std::function<void(const std::vector<unsigned char>&)> Inbox::handler() {
    return [this](const std::vector<unsigned char>& payload) {
        std::lock_guard<std::mutex> lock(mutex_);
        payloads_.push_back(text_of(payload));
        grown_.notify_all();
    };
}

bool Inbox::wait_for(std::size_t count, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return grown_.wait_for(lock, timeout, [&] { return payloads_.size() >= count; });
}

std::vector<std::string> Inbox::payloads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_;
}

// --- ClosingListener ---

ClosingListener::ClosingListener(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Address reuse is set before bind because connections of the broker that had the port may
    // linger in TIME_WAIT, which would otherwise make bind fail.
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    thread_ = std::thread([this] { serve(); });
}

ClosingListener::~ClosingListener() {
    // The flag comes first, or the join would never end; the descriptor is closed last, because
    // serve() may still be polling it. An idle thread sees the flag within about 20 ms.
    running_ = false;
    thread_.join();
    ::close(fd_);
}

bool ClosingListener::wait_for(int count, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The count is checked before the deadline, so a count already reached gives true even with a
    // zero time-out.
    while (closed_ < count) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

void ClosingListener::serve() {
    while (running_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) == 1) {  // a short time-out, to see the stop
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                ::close(c);
                ++closed_;
            }
        }
    }
}

// Kept lines retain their newline, and a last line without one is handled too: "a1\nb\na2" with
// start "a" gives "b\n". An empty start matches each line and so leaves nothing.
std::string other_lines(const std::string& text, const std::string& start) {
    std::string others;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(from, start.size(), start) != 0) {
            others += text.substr(from, next - from);
        }
        from = next;
    }
    return others;
}

// Gives the bare reason, without the client's "on_connect: " prefix: code 5 is "Connection
// Refused: not authorised."
std::string connack_text(int code) {
    return mosquitto_connack_string(code);
}

std::string error_text(int code) {
    return mosquitto_strerror(code);
}

}  // namespace mqtt_test
