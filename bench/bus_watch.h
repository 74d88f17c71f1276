// The bench's end of a pseudo-terminal bus. A thread of its own notes the
// moment each byte arrives, so a frame's first byte is timed even while the
// bench is busy elsewhere (waiting for a broker's acknowledgement).
//
// Owns the pseudo-terminal pair and the thread; next() and drain() are for one
// thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "support/pty_pair.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using testsupport::Bytes;

class BusWatch {
  public:
    BusWatch();
    ~BusWatch();
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    // The side for the program under test to open as its serial device.
    const std::string& path() const { return pty_.slave_path(); }

    struct Frame {
        Clock::time_point first_byte;
        Bytes bytes;
    };
    // The next `size` bytes with the arrival of the first of them, once all
    // have come; nothing at the deadline (what came stays for the next call).
    std::optional<Frame> next(std::size_t size, std::chrono::milliseconds timeout);

    // Drops what has come and what comes until the bus has been silent for
    // `quiet`.
    void drain(std::chrono::milliseconds quiet);

  private:
    void watch();

    testsupport::PtyPair pty_;
    std::mutex mutex_;
    std::condition_variable grown_;
    std::deque<std::pair<Clock::time_point, unsigned char>> arrived_;  // guarded by mutex_
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace bench
