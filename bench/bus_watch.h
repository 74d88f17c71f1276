// The bench's end of a pseudo-terminal bus. A thread of its own notes the
// moment each byte that the program under test writes arrives, so a frame's
// first byte is timed even while the bench is busy elsewhere (waiting for a
// broker's acknowledgement).
//
// With gates on the far side (gate-sim's link), the same thread is a tap on
// the wire between the program and the gates: it notes each byte of the
// program's and passes it on to the gates, and passes their replies back. The
// program's bytes are thus timed where they leave it, as without gates, and
// the gates see the program's frames a relay hop later.
//
// Owns the pseudo-terminal pair, the far side's descriptor and the thread;
// next() and settle() are for one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/pty_pair.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using testsupport::Bytes;

// A gate's status reply: address, 03, 02, the status word, the checksum.
constexpr std::size_t kReplySize = 7;

class BusWatch {
  public:
    // Nothing on the far side: the program's bytes end here.
    BusWatch();
    // Gates on the far side: the terminal at `gates_path`, opened in raw mode,
    // the last of them at the address `last_gate`, where a sweep ends. Throws
    // std::runtime_error when it cannot be opened.
    BusWatch(const std::string& gates_path, int last_gate);
    ~BusWatch();
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    // The side for the program under test to open as its serial device.
    const std::string& path() const { return pty_.slave_path(); }

    struct Frame {
        Clock::time_point first_byte;
        Bytes bytes;
    };
    // The next `size` bytes from the program with the arrival of the first of
    // them, once all have come; nothing at the deadline (what came stays for
    // the next call).
    std::optional<Frame> next(std::size_t size, std::chrono::milliseconds timeout);

    // A request for a sweep is about to go out: until its command to the last
    // gate has been answered, the bus has not settled, however long the
    // program pauses in between. Nothing without gates.
    void expect_sweep();

    // Drops what has come from the program and what comes until the bus has
    // settled: the sweep expected over, every command frame the program wrote
    // answered by a reply from the far side (trivially so without gates), and
    // then no byte in either direction for `quiet`. False when it has not
    // settled by `timeout`.
    bool settle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

  private:
    void watch();
    // Takes what the program wrote, notes it and passes it on.
    void from_program();
    // Passes a reply of the gates back to the program.
    void from_gates();
    bool answered() const;  // REQUIRES: mutex_ held
    bool settled() const;   // REQUIRES: mutex_ held; all but the quiet

    testsupport::PtyPair pty_;
    int gates_fd_ = -1;  // the far side; -1 without gates
    const int last_gate_ = 0;
    std::mutex mutex_;
    std::condition_variable grown_;
    std::deque<std::pair<Clock::time_point, unsigned char>> arrived_;  // guarded by mutex_
    Clock::time_point last_byte_{};                                    // guarded by mutex_
    std::size_t bytes_out_ = 0;                                        // guarded by mutex_
    std::size_t bytes_back_ = 0;                                       // guarded by mutex_
    int addressed_ = 0;             // of the last command frame begun; guarded by mutex_
    bool sweep_under_way_ = false;  // guarded by mutex_
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace bench
