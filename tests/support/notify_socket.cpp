/*
 * Receives datagrams in a thread of its own and keeps them until a test takes them. The
 * constructor binds before it starts the reader; the reader appends under mutex_ and wakes
 * waiters; the destructor sets stopping_, joins, and only then closes the descriptor.
 */
#include "support/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "tools/error_text.h"

namespace testsupport {

namespace {

// How often the reader looks whether it is to stop.
constexpr int kStopLookMs = 50;

}  // namespace

NotifySocket::NotifySocket(const std::string& name) : name_(name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At least one character must follow the "@" or "/", and one byte of sun_path stays free for
    // the terminating NUL of a path.
    if (name.size() < 2 || name.size() >= sizeof address.sun_path) {
        throw std::runtime_error("notification socket name of a wrong length: " + name);
    }
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') {
        address.sun_path[0] = '\0';
    }
    // The NUL is not counted, because in an abstract name every counted byte belongs to the name:
    // "@ab" gives three bytes, NUL, a and b.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        // errno is read before the close, which could overwrite it.
        const std::string error = tools::error_text(errno);
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("cannot bind the notification socket " + name + ": " + error);
    }
    reader_ = std::thread(&NotifySocket::read_all, this);
}

NotifySocket::~NotifySocket() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // The reader may take up to one poll interval to see stopping_. Closing before the join could
    // leave it polling a descriptor number that has been reused.
    reader_.join();
    ::close(fd_);
    if (name_[0] == '/') {
        ::unlink(name_.c_str());
    }
}

bool NotifySocket::wait_for(const std::string& message, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
        return std::find(messages_.begin(), messages_.end(), message) != messages_.end();
    });
}

std::vector<std::string> NotifySocket::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(messages_, {});
}

void NotifySocket::read_all() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, kStopLookMs) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
        // Size 0 is an empty datagram and is kept as an empty message; on a datagram socket it
        // does not mean the end.
        if (size >= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.emplace_back(buffer, static_cast<std::size_t>(size));
            arrived_.notify_all();
        }
    }
}

}  // namespace testsupport
