/*
 * Relays bytes between a pseudo-terminal and an optional terminal of gates, and lets another
 * thread wait on what passed. The watch thread polls both ends: from_program stamps, forwards and
 * queues bytes, from_gates forwards and counts replies, and both then wake grown_. next takes
 * frames from the queue, while settle empties it until commands and replies balance and the line
 * is quiet. expect_sweep has to be called before the request that starts a sweep.
 */
#include "bench/bus_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "gate/command_frame.h"

namespace bench {

namespace {

// How soon the thread notices that it is to stop.
constexpr int kStopCheckMs = 20;
constexpr std::size_t kReadSize = 256;

int open_raw(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the gates' bus " + path);
    }
    // Raw mode keeps the terminal from echoing or translating bytes, which would spoil binary
    // frames.
    termios raw;
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

// Writes all of `size` bytes; a side that has gone takes nothing more.
void write_all(int fd, const unsigned char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

BusWatch::BusWatch() : thread_(&BusWatch::watch, this) {}

// thread_ is the last member declared, so the descriptor, mutex and counters exist before watch
// uses them.
BusWatch::BusWatch(const std::string& gates_path, int last_gate)
    : gates_fd_(open_raw(gates_path)), last_gate_(last_gate), thread_(&BusWatch::watch, this) {}

BusWatch::~BusWatch() {
    // The thread sees the flag after at most about one poll timeout; joining it first keeps the
    // descriptor open while it may still be in use.
    stopping_ = true;
    thread_.join();
    if (gates_fd_ >= 0) {
        ::close(gates_fd_);
    }
}

void BusWatch::watch() {
    pollfd ready[] = {{pty_.master_fd(), POLLIN, 0}, {gates_fd_, POLLIN, 0}};
    const nfds_t watched = gates_fd_ >= 0 ? 2 : 1;
    while (!stopping_) {
        if (::poll(ready, watched, kStopCheckMs) <= 0) {
            continue;
        }
        if (ready[0].revents != 0) {
            from_program();
        }
        if (watched == 2 && ready[1].revents != 0) {
            from_gates();
        }
    }
}

void BusWatch::from_program() {
    // Taken before the read and the relay, so that neither adds to the noted time.
    const Clock::time_point now = Clock::now();
    unsigned char buffer[kReadSize];
    const ssize_t n = ::read(pty_.master_fd(), buffer, sizeof buffer);
    if (n <= 0) {
        return;
    }
    // Forwarded before the lock is taken, so that a caller holding it cannot delay the gates.
    if (gates_fd_ >= 0) {
        write_all(gates_fd_, buffer, static_cast<std::size_t>(n));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (ssize_t i = 0; i < n; ++i) {
        arrived_.emplace_back(now, buffer[i]);
        // Frame starts are found by counting from the first byte ever written, so addressed_ is
        // right only while the program writes whole frames.
        if ((bytes_out_ + static_cast<std::size_t>(i)) % gate::kCommandFrameSize == 0) {
            addressed_ = buffer[i];
        }
    }
    bytes_out_ += static_cast<std::size_t>(n);
    last_byte_ = now;
    grown_.notify_all();
}

void BusWatch::from_gates() {
    unsigned char buffer[kReadSize];
    const ssize_t n = ::read(gates_fd_, buffer, sizeof buffer);
    if (n <= 0) {
        return;
    }
    write_all(pty_.master_fd(), buffer, static_cast<std::size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_back_ += static_cast<std::size_t>(n);
    // The counts also balance in a pause between two gates, so the address is what tells the end
    // of the sweep.
    if (addressed_ == last_gate_ && answered()) {
        sweep_under_way_ = false;
    }
    last_byte_ = Clock::now();
    grown_.notify_all();
}

// A command frame begun counts as written.
bool BusWatch::answered() const {
    if (gates_fd_ < 0) {
        return true;
    }
    // Rounds up: with commands of 8 bytes, 9 bytes out are 2 commands and need 14 bytes back, as
    // 13 hold just 1 whole reply.
    const std::size_t commands =
        (bytes_out_ + gate::kCommandFrameSize - 1) / gate::kCommandFrameSize;
    return bytes_back_ / kReplySize >= commands;
}

bool BusWatch::settled() const {
    return !sweep_under_way_ && answered();
}

void BusWatch::expect_sweep() {
    std::lock_guard<std::mutex> lock(mutex_);
    sweep_under_way_ = gates_fd_ >= 0;
}

std::optional<BusWatch::Frame> BusWatch::next(std::size_t size, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!grown_.wait_for(lock, timeout, [&] { return arrived_.size() >= size; })) {
        return std::nullopt;
    }
    Frame frame{arrived_.front().first, {}};
    for (std::size_t i = 0; i < size; ++i) {
        frame.bytes.push_back(arrived_.front().second);
        arrived_.pop_front();
    }
    return frame;
}

bool BusWatch::settle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Cleared on each pass under the lock, so the queue is empty when this returns.
        arrived_.clear();
        const Clock::time_point now = Clock::now();
        const Clock::time_point quiet_at = last_byte_ + quiet;
        if (settled() && now >= quiet_at) {
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        // While unsettled, only further bytes can help, so the wait runs to the deadline; once
        // settled, it also ends when the quiet is complete.
        grown_.wait_until(lock, settled() ? std::min(quiet_at, deadline) : deadline);
    }
}

}  // namespace bench
