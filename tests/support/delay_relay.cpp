/*
 * Relays bytes between a client and a loopback target, holding each chunk in a queue until its due
 * time. The accepting thread opens a second socket to the target for each client and starts two
 * forwarding threads, one per direction, which share both sockets. Those threads only shut sockets
 * down; closing is left to the destructor, after the joins. The answering direction can also cut
 * the stream into MQTT packets to drop the PUBACKs.
 */
#include "support/delay_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>

#include "tools/error_text.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Reads errno, so nothing that may change it can run between the failed call and this one.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("delay relay: " + what + ": " + tools::error_text(errno));
}

bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The poll time-out until `due`: whole milliseconds, rounded up.
int millis_until(Clock::time_point due) {
    // Rounding up keeps the forwarding loop from spinning: with 0.3 ms left the time-out is 1,
    // where rounding down would give 0 and make poll return at once until the chunk is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

constexpr unsigned char kPubackType = 4;

// The whole MQTT packets at the start of `stream`, the PUBACKs left out; what
// a packet begun there still lacks stays in `stream`.
std::string without_pubacks(std::string& stream) {
    std::string kept;
    std::size_t at = 0;
    for (;;) {
        // The fixed header: the type, then the remaining length in 1 to 4
        // bytes of 7 bits each, the highest bit saying that another follows.
        std::size_t length = 0;
        // `header` grows with each length byte read, so that after the loop it is the size of the
        // whole fixed header, and header + length is the size of the packet.
        std::size_t header = 1;
        bool complete = false;
        for (int shift = 0; at + header < stream.size() && shift <= 21; shift += 7) {
            const auto byte = static_cast<unsigned char>(stream[at + header++]);
            length |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                complete = true;
                break;
            }
        }
        if (!complete || stream.size() - at < header + length) {
            break;
        }
        // For the stream 40 02 00 05 D0 00 30, the first four bytes are dropped as a PUBACK, D0 00
        // is kept, and the lone 30 stays in `stream` until its length arrives.
        if (static_cast<unsigned char>(stream[at]) >> 4 != kPubackType) {
            kept.append(stream, at, header + length);
        }
        at += header + length;
    }
    stream.erase(0, at);
    return kept;
}

}  // namespace

DelayRelay::DelayRelay(unsigned short target_port, std::chrono::milliseconds delay)
    : target_port_(target_port), delay_(delay) {
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    stop_read_ = stop[0];
    stop_write_ = stop[1];
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The close calls may overwrite errno, so the cause is put aside and restored for fail().
        const int error = errno;
        ::close(listener_);
        ::close(stop_read_);
        ::close(stop_write_);
        errno = error;
        fail("listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_connections(); });
}

DelayRelay::~DelayRelay() {
    const char stop = 's';
    (void)!::write(stop_write_, &stop, 1);
    // Once the acceptor has ended, nothing adds to the two lists any more, so they are walked
    // below without the mutex.
    acceptor_.join();
    // No more connections come: end every forward, even one blocked in send.
    for (int fd : sockets_) {
        ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& forward : forwards_) {
        forward.join();
    }
    // Closed only after every forward has been joined: a descriptor number freed earlier could be
    // given out again while a thread still used it.
    for (int fd : sockets_) {
        ::close(fd);
    }
    ::close(listener_);
    ::close(stop_read_);
    ::close(stop_write_);
}

void DelayRelay::accept_connections() {
    for (;;) {
        pollfd fds[] = {{stop_read_, POLLIN, 0}, {listener_, POLLIN, 0}};
        // An interrupted poll leaves both revents at the 0 they were set to, so the loop simply
        // polls again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents != 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                join(client);
            }
        }
    }
}

void DelayRelay::join(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(target_port_);
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before anything can fail, so that the destructor closes the socket whichever way
    // this method returns.
    sockets_.push_back(client);
    if (server < 0) {
        return;  // the client's socket is closed at the end
    }
    sockets_.push_back(server);
    // When the target refuses, the client's connection was already accepted; shutting it down lets
    // the client see an end instead of waiting for answers.
    if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::shutdown(client, SHUT_RDWR);
        return;
    }
    forwards_.emplace_back([this, client, server] { forward(client, server, false); });
    forwards_.emplace_back([this, client, server] { forward(server, client, true); });
}

void DelayRelay::forward(int from, int to, bool answers) {
    std::deque<std::pair<Clock::time_point, std::string>> pending;
    std::string unframed;  // of a packet begun in an earlier chunk
    bool open = true;
    for (;;) {
        if (!open && pending.empty()) {
            ::shutdown(to, SHUT_WR);  // the end of stream, passed on
            return;
        }
        // poll ignores a negative descriptor. After the end of stream this matters, because the
        // source would stay readable and wake the loop continually while chunks still wait for
        // their time.
        pollfd fds[] = {{stop_read_, POLLIN, 0}, {open ? from : -1, POLLIN, 0}};
        const int timeout = pending.empty() ? -1 : millis_until(pending.front().first);
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            return;
        }
        // A stop discards whatever is still pending; delayed chunks are not flushed.
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents != 0) {
            char buffer[16384];
            const ssize_t n = ::read(from, buffer, sizeof buffer);
            if (n > 0) {
                std::string chunk(buffer, static_cast<std::size_t>(n));
                // The flag is looked at when a chunk is read, not when it is sent, so chunks
                // already queued keep their PUBACKs after a switch. When passing is turned on
                // again, the begun packet held in `unframed` goes out in front of the new chunk,
                // so no bytes are lost.
                if (answers && (!pass_acknowledgements_ || !unframed.empty())) {
                    unframed += chunk;
                    if (pass_acknowledgements_) {
                        chunk = std::move(unframed);  // from here on as it comes
                        unframed.clear();
                    } else {
                        chunk = without_pubacks(unframed);
                    }
                }
                // The chunk may be empty when it held only PUBACKs or part of a packet; sending it
                // later is then a no-op.
                pending.emplace_back(Clock::now() + delay_, std::move(chunk));
            } else if (n == 0 || errno != EINTR) {
                open = false;
                if (n < 0) {
                    pending.clear();
                    ::shutdown(to, SHUT_RDWR);
                }
            }
        }
        // The delay is constant and the clock never goes back, so the front is the earliest due.
        // With a delay of 50 ms, chunks read at 100 and 120 ms go out from 150 and 170 ms on.
        while (!pending.empty() && pending.front().first <= Clock::now()) {
            if (!send_all(to, pending.front().second)) {
                ::shutdown(from, SHUT_RDWR);
                return;
            }
            pending.pop_front();
        }
    }
}

}  // namespace testsupport
