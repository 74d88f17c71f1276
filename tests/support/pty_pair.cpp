/*
 * Opens a pseudo-terminal and plays the far end of the line on its master side. Both reading
 * methods let poll bound the wait and return what has come on a timeout or error, whereas a failed
 * write throws.
 */
#include "support/pty_pair.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

PtyPair::PtyPair() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    slave_path_ = name;
    // Without raw mode the terminal layer would echo bytes, turn 0D into 0A and treat 03 as an
    // interrupt, which would corrupt binary frames.
    termios raw;
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
}

PtyPair::~PtyPair() {
    ::close(master_);
    ::close(slave_);
}

void PtyPair::write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            throw std::runtime_error("pty write failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

Bytes PtyPair::read_exactly(std::size_t count, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    Bytes got;
    while (got.size() < count) {
        // The rest is worked out anew each round, so bytes that trickle in cannot extend the
        // deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        unsigned char buf[256];
        // Never asks for more than is missing: with 5 of 8 bytes here it reads at most 3, and
        // later bytes stay for the next call.
        const std::size_t want = std::min(sizeof buf, count - got.size());
        const ssize_t n = ::read(master_, buf, want);
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

Bytes PtyPair::read_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Bytes got;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master_, POLLIN, 0};
        // Each arrival restarts the quiet period. The limit is checked only between rounds, so the
        // call can outlast it by up to `quiet`.
        if (::poll(&ready, 1, static_cast<int>(quiet.count())) <= 0) {
            return got;
        }
        unsigned char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            return got;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

}  // namespace testsupport
