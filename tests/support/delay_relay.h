// A loopback TCP relay that delays everything by a set time in each
// direction, as a slow network path would: it listens on a free port of
// 127.0.0.1 and joins each connection it accepts to `target_port` on
// 127.0.0.1, handing on every chunk that it reads `delay` after its arrival,
// in order. An end of stream or an error on either side ends that connection
// (after the chunks already read have gone out, for an end of stream).
// It can also play a broker that never acknowledges: told so, it leaves the
// PUBACK packets out of the MQTT stream that the target sends back.
//
// Threads of its own: one that accepts, and one per direction of each
// connection, each waiting with poll on its socket and on the relay's stop
// pipe, so that the destructor ends them all at once and joins them. Made and
// destroyed on one thread (the test's).
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>

namespace testsupport {

class DelayRelay {
  public:
    // Listens at once. Throws std::runtime_error when it cannot.
    DelayRelay(unsigned short target_port, std::chrono::milliseconds delay);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    unsigned short port() const { return port_; }
    // From now on, whether the target's PUBACKs reach the client (at first
    // they do). Any thread.
    void pass_acknowledgements(bool pass) { pass_acknowledgements_ = pass; }

  private:
    void accept_connections();
    void join(int client);
    // Hands what `from` sends to `to`, each chunk `delay_` after it came;
    // `answers`: from the target, whose PUBACKs may be left out.
    void forward(int from, int to, bool answers);

    unsigned short target_port_;
    std::chrono::milliseconds delay_;
    unsigned short port_ = 0;
    int listener_ = -1;
    int stop_read_ = -1;  // readable once the relay stops
    int stop_write_ = -1;
    std::mutex mutex_;
    std::list<int> sockets_;           // under mutex_; closed by the destructor
    std::list<std::thread> forwards_;  // under mutex_; joined by the destructor
    std::atomic<bool> pass_acknowledgements_{true};
    std::thread acceptor_;  // last: it starts once the rest is there
};

}  // namespace testsupport
