/*
 * Turns inotify events into a single answer: next() drains the descriptor through read_events()
 * and sleeps in poll() only when no event named the file, so several renames waiting together
 * count as one.
 */
#include "support/rename_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tools/error_text.h"

namespace testsupport {

RenameWatch::RenameWatch(const std::string& directory, std::string name)
    : name_(std::move(name)), fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, directory.c_str(), IN_MOVED_TO) < 0) {
        // Taken before close(), which may overwrite errno.
        const std::string reason = tools::error_text(errno);
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("cannot watch " + directory + ": " + reason);
    }
}

RenameWatch::~RenameWatch() {
    ::close(fd_);
}

std::optional<std::chrono::steady_clock::time_point> RenameWatch::next(
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Comes before the deadline check, so a rename already waiting is reported even with a
        // zero timeout.
        if (read_events()) {
            return std::chrono::steady_clock::now();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        // The cast above rounds down, hence the added millisecond: with 2.7 ms left, poll waits up
        // to 3.
        pollfd ready{fd_, POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
    }
}

bool RenameWatch::read_events() {
    alignas(inotify_event) char buffer[4096];
    bool seen = false;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // The descriptor is non-blocking, so a drained queue ends the loop here with -1.
        if (n <= 0) {
            return seen;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            seen = seen || (event->len > 0 && name_ == event->name);
            // Events vary in size: len counts the name bytes that follow the fixed part.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace testsupport
