// The meter's own MQTT client for a fleet run: libmosquitto with its loop on
// a thread of its own, client id "fleet-meter", clean session, TCP_NODELAY
// on its socket. It publishes
// the control requests (QoS 1, as operators would) without waiting for each
// acknowledgement, so that a burst leaves as fast as the library sends it.
//
// Owns the library's handle and loop thread. One thread calls its functions;
// the callbacks run on the loop thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

struct mosquitto;

namespace bench {

class FleetPublisher {
  public:
    // Connects to the broker on 127.0.0.1:`port`, trying again every 20 ms
    // while the broker refuses the connection, for at most `patience`; waits
    // for the broker's acceptance. Throws std::runtime_error.
    FleetPublisher(unsigned short port, const std::string& user, const std::string& password,
                   std::chrono::milliseconds patience);
    ~FleetPublisher();
    FleetPublisher(const FleetPublisher&) = delete;
    FleetPublisher& operator=(const FleetPublisher&) = delete;

    // Hands one message to the library, which sends it at once. Throws
    // std::runtime_error when the library refuses it.
    void publish(const std::string& topic, const std::string& payload, bool retain);

    // Waits until the broker has acknowledged every message published so far;
    // false at the deadline.
    bool wait_acknowledged(std::chrono::milliseconds timeout);

  private:
    void connect(unsigned short port, const std::string& user, const std::string& password,
                 std::chrono::milliseconds patience);
    // Disconnects, stops the loop thread and frees the handle, as far as they
    // were made.
    void tear_down();
    static void on_connect(struct mosquitto*, void* self, int rc);
    static void on_publish(struct mosquitto*, void* self, int mid);

    struct mosquitto* mosq_ = nullptr;
    bool loop_started_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    int connack_ = -1;       // under mutex_: the broker's answer, -1 before it
    long published_ = 0;     // under mutex_
    long acknowledged_ = 0;  // under mutex_
};

}  // namespace bench
