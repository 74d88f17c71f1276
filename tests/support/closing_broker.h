// A broker that misbehaves on purpose, as one whose permissions refuse a
// topic does: it listens on a free port of 127.0.0.1, answers every CONNECT
// with an accepted CONNACK, then closes the connection at the next packet
// that comes (a SUBSCRIBE or a PUBLISH). It counts the connections it
// accepted.
//
// One thread of its own, which serves one connection at a time and waits
// with poll on its socket and on a stop pipe, so that the destructor ends it
// at once and joins it. Made and destroyed on one thread (the test's).
#pragma once

#include <atomic>
#include <thread>

namespace testsupport {

class ClosingBroker {
  public:
    // Listens at once. Throws std::runtime_error when it cannot.
    ClosingBroker();
    ~ClosingBroker();
    ClosingBroker(const ClosingBroker&) = delete;
    ClosingBroker& operator=(const ClosingBroker&) = delete;

    unsigned short port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_; }

  private:
    void serve();
    // Reads one whole MQTT packet; false at an end, an error or a stop.
    bool read_packet(int fd);
    bool read_exactly(int fd, unsigned char* into, std::size_t size);

    unsigned short port_ = 0;
    int listener_ = -1;
    int stop_read_ = -1;
    int stop_write_ = -1;
    std::atomic<int> accepted_{0};
    std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace testsupport
