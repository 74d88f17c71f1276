// A broker that misbehaves on purpose, in one way chosen when it is made:
// - kCloseAfterConnack: answers every CONNECT with an accepted CONNACK, then
//   closes the connection at the next packet that comes (a SUBSCRIBE or a
//   PUBLISH), as a broker whose permissions refuse a topic does;
// - kMute: takes the TCP connection and never sends a byte, not even the
//   CONNACK;
// - kNoSuback: accepts the connection and acknowledges publishes, but never
//   answers a SUBSCRIBE;
// - kNoPuback: accepts the connection and grants every subscription, but
//   acknowledges no publish;
// - kRefuseSubscriptions: accepts the connection and acknowledges publishes,
//   but refuses every subscription in its SUBACK (0x80).
// Outside kMute it answers PINGREQ. Except after kCloseAfterConnack's close,
// a connection stays open until the client closes it or sends DISCONNECT.
// It listens on a free port of 127.0.0.1 and counts the TCP connections it
// takes.
//
// One thread of its own, which serves one connection at a time and waits
// with poll on its socket and on a stop pipe, so that the destructor ends it
// at once and joins it. Made and destroyed on one thread (the test's); the
// count may be read from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class ClosingBroker {
  public:
    enum class Mode { kCloseAfterConnack, kMute, kNoSuback, kNoPuback, kRefuseSubscriptions };

    // Listens at once. Throws std::runtime_error when it cannot.
    explicit ClosingBroker(Mode mode = Mode::kCloseAfterConnack);
    ~ClosingBroker();
    ClosingBroker(const ClosingBroker&) = delete;
    ClosingBroker& operator=(const ClosingBroker&) = delete;

    unsigned short port() const { return port_; }
    // TCP connections taken so far.
    int connections();
    // Waits until `count` connections have been taken; false at the deadline.
    bool wait_for_connections(int count, std::chrono::milliseconds timeout);

  private:
    // One MQTT control packet: the fixed header's first byte and the rest.
    struct Packet {
        unsigned char type_and_flags = 0;
        std::vector<unsigned char> body;
    };

    void serve();
    void serve_connection(int fd);
    // Answers `packet` as the mode says; false when the connection is to end.
    bool answer(int fd, const Packet& packet);
    // Reads one whole packet; false at an end, an error or a stop.
    bool read_packet(int fd, Packet& packet);
    bool read_exactly(int fd, unsigned char* into, std::size_t size);

    const Mode mode_;
    unsigned short port_ = 0;
    int listener_ = -1;
    int stop_read_ = -1;
    int stop_write_ = -1;
    std::mutex mutex_;
    std::condition_variable taken_;
    int connections_ = 0;  // guarded by mutex_
    std::thread thread_;   // last: it starts once the rest is there
};

}  // namespace testsupport
