/*
 * Keeps one MQTT connection to a broker on this machine and counts what was published against what
 * was acknowledged. The constructor connects, starts the library's loop thread and blocks until
 * the broker's answer arrives through on_connect. From then on publish raises one counter on the
 * caller's thread and on_publish the other on the loop thread, while wait_acknowledged sleeps
 * until they meet. The mutex guards both counters and the connection answer, and the condition
 * variable signals changes made by the callbacks.
 */
#include "bench/fleet_publisher.h"

#include <mosquitto.h>

#include <stdexcept>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kKeepAliveSeconds = 60;
constexpr int kQos = 1;
constexpr std::chrono::milliseconds kRetryAfter{20};
constexpr std::chrono::seconds kAcceptanceWait{10};

}  // namespace

FleetPublisher::FleetPublisher(unsigned short port, const std::string& user,
                               const std::string& password, std::chrono::milliseconds patience) {
    mosquitto_lib_init();
    try {
        connect(port, user, password, patience);
    } catch (...) {
        // A constructor that throws never gets its destructor run, so the handle, the thread and
        // the library's initialisation are undone here.
        tear_down();
        throw;
    }
}

FleetPublisher::~FleetPublisher() {
    tear_down();
}

void FleetPublisher::connect(unsigned short port, const std::string& user,
                             const std::string& password, std::chrono::milliseconds patience) {
    // The last argument comes back to the callbacks as their self pointer; true asks for a clean
    // session.
    mosq_ = mosquitto_new("fleet-meter", true, this);
    if (mosq_ == nullptr) {
        throw std::runtime_error("mosquitto_new failed");
    }
    mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    // A burst leaves at once, not held back by Nagle's algorithm.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, &FleetPublisher::on_connect);
    mosquitto_publish_callback_set(mosq_, &FleetPublisher::on_publish);
    const Clock::time_point give_up = Clock::now() + patience;
    int rc = MOSQ_ERR_UNKNOWN;
    // At least one attempt is made, even with a patience of zero, and rc keeps the result of the
    // last one for the message below.
    while ((rc = mosquitto_connect(mosq_, "127.0.0.1", port, kKeepAliveSeconds)) !=
               MOSQ_ERR_SUCCESS &&
           Clock::now() < give_up) {
        std::this_thread::sleep_for(kRetryAfter);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("no broker on port " + std::to_string(port) + ": " +
                                 mosquitto_strerror(rc));
    }
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("mosquitto_loop_start failed");
    }
    // Set only once the thread runs, so that tear_down does not stop a loop that was never
    // started.
    loop_started_ = true;
    // A successful mosquitto_connect does not yet mean that the broker accepted the login. That
    // answer reaches on_connect on the loop thread, which replaces the -1 in connack_ by a code of
    // 0 or more.
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kAcceptanceWait, [this] { return connack_ >= 0; })) {
        throw std::runtime_error("the broker did not answer the meter's connection");
    }
    if (connack_ != 0) {
        throw std::runtime_error("the broker refused the meter: " +
                                 std::string(mosquitto_connack_string(connack_)));
    }
}

void FleetPublisher::tear_down() {
    if (mosq_ != nullptr) {
        mosquitto_disconnect(mosq_);
        if (loop_started_) {
            // The loop thread has to end before the handle is destroyed, as its callbacks use both
            // the handle's data and this object.
            mosquitto_loop_stop(mosq_, true);
        }
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    mosquitto_lib_cleanup();
}

void FleetPublisher::publish(const std::string& topic, const std::string& payload, bool retain) {
    {
        // The lock is released before the library is called, so on_publish can take it on the loop
        // thread meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        ++published_;
    }
    const int rc =
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), kQos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("publish on " + topic + ": " + mosquitto_strerror(rc));
    }
}

bool FleetPublisher::wait_acknowledged(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With 3 published and 2 acknowledged this waits for one more; with nothing published it
    // returns true at once.
    return changed_.wait_for(lock, timeout, [this] { return acknowledged_ >= published_; });
}

void FleetPublisher::on_connect(struct mosquitto*, void* self, int rc) {
    auto* publisher = static_cast<FleetPublisher*>(self);
    std::lock_guard<std::mutex> lock(publisher->mutex_);
    publisher->connack_ = rc;
    publisher->changed_.notify_all();
}

// At QoS 1 the library calls this when the broker's acknowledgement has come in. Only the number
// counts, so the message id is ignored.
void FleetPublisher::on_publish(struct mosquitto*, void* self, int) {
    auto* publisher = static_cast<FleetPublisher*>(self);
    std::lock_guard<std::mutex> lock(publisher->mutex_);
    ++publisher->acknowledged_;
    publisher->changed_.notify_all();
}

}  // namespace bench
