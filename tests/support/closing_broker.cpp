/*
 * Runs a loopback listener on one thread that takes a client, reads a packet, sends a fixed
 * acceptance, waits for one more packet and closes. The blocking waits for connections and for
 * packet bytes poll the stop pipe too, so one byte from the destructor unwinds read_exactly(),
 * read_packet() and serve() in turn. accepted_ is atomic because the test reads it while that
 * thread counts.
 */
#include "support/closing_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

// MQTT 3.1.1, 3.2: CONNACK, remaining length 2, no session, accepted.
const unsigned char kConnackAccepted[] = {0x20, 0x02, 0x00, 0x00};
// MQTT 3.1.1, 2.2.3: at most four bytes of remaining length.
constexpr int kLengthBytes = 4;

}  // namespace

ClosingBroker::ClosingBroker() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `address` is still 0, which lets the system choose a free one; getsockname then
    // reads the choice back into it.
    socklen_t length = sizeof address;
    int pipe_ends[2];
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("closing broker: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    stop_read_ = pipe_ends[0];
    stop_write_ = pipe_ends[1];
    thread_ = std::thread([this] { serve(); });
}

ClosingBroker::~ClosingBroker() {
    // Nobody reads this byte, so the pipe stays readable: a stop seen inside read_exactly() is
    // seen again by the poll in serve(), which then returns.
    const char stop = 0;
    (void)!::write(stop_write_, &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_read_);
    ::close(stop_write_);
}

void ClosingBroker::serve() {
    for (;;) {
        pollfd waits[] = {{listener_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || (waits[1].revents & POLLIN) != 0) {
            return;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        // The packet's type is not looked at. A connection counts once the whole acceptance has
        // been written, so one that ends earlier leaves accepted_ as it was.
        if (read_packet(client) && ::write(client, kConnackAccepted, sizeof kConnackAccepted) ==
                                       static_cast<ssize_t>(sizeof kConnackAccepted)) {
            ++accepted_;
            read_packet(client);  // the first refused thing: the close
        }
        ::close(client);
    }
}

bool ClosingBroker::read_packet(int fd) {
    unsigned char byte = 0;
    if (!read_exactly(fd, &byte, 1)) {  // the fixed header's type and flags
        return false;
    }
    std::size_t remaining = 0;
    unsigned shift = 0;
    // Each byte gives seven bits, lowest first, and its top bit says that another follows: 0xC1
    // 0x02 gives 65 + (2 << 7) = 321.
    for (int i = 0; i < kLengthBytes; ++i) {
        if (!read_exactly(fd, &byte, 1)) {
            return false;
        }
        remaining |= static_cast<std::size_t>(byte & 0x7F) << shift;
        shift += 7;
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    unsigned char skipped[256];
    while (remaining > 0) {
        const std::size_t part = remaining < sizeof skipped ? remaining : sizeof skipped;
        if (!read_exactly(fd, skipped, part)) {
            return false;
        }
        remaining -= part;
    }
    return true;
}

// Polls before each read, so that a silent client cannot hold up the destructor, and goes on after
// short reads until `size` bytes are there.
bool ClosingBroker::read_exactly(int fd, unsigned char* into, std::size_t size) {
    while (size > 0) {
        pollfd waits[] = {{fd, POLLIN, 0}, {stop_read_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || (waits[1].revents & POLLIN) != 0) {
            return false;
        }
        const ssize_t n = ::read(fd, into, size);
        if (n <= 0) {
            return false;
        }
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace testsupport
