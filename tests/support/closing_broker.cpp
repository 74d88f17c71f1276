/*
 * Plays the broker's side of MQTT over loopback TCP on one thread, answering or withholding
 * packets according to the mode. The accept loop counts a connection, then reads and answers its
 * packets one by one until a read fails or the answer calls for an end. Both the accept and each
 * read poll the stop pipe beside their socket, so one byte from the destructor ends them wherever
 * they wait. The connection count is shared with the test under the mutex.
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

// MQTT 3.1.1, 2.2.1: the control packet types.
constexpr int kConnect = 1;
constexpr int kPublish = 3;
constexpr int kSubscribe = 8;
constexpr int kPingReq = 12;
constexpr int kDisconnect = 14;
// 3.2: CONNACK, remaining length 2, no session, accepted.
const std::vector<unsigned char> kConnackAccepted = {0x20, 0x02, 0x00, 0x00};
// 3.13: PINGRESP.
const std::vector<unsigned char> kPingResp = {0xD0, 0x00};
// 3.9.3: the return code of a refused subscription.
constexpr unsigned char kRefused = 0x80;
// 2.2.3: at most four bytes of remaining length.
constexpr int kLengthBytes = 4;

// One send per packet: a short count is treated like an error and ends the connection.
// MSG_NOSIGNAL turns a write to a closed peer into a false return instead of a SIGPIPE that would
// kill the test program.
bool send_all(int fd, const std::vector<unsigned char>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// 3.8.3: the requested QoS of each topic filter of a SUBSCRIBE's body, after
// its message id.
std::vector<unsigned char> requested_qos(const std::vector<unsigned char>& body) {
    std::vector<unsigned char> qos;
    std::size_t at = 2;
    while (at + 2 <= body.size()) {
        // Skips a filter's two length bytes and its text to land on its QoS byte. With the body 00
        // 01 00 03 61 2F 62 01, `at` goes from 2 to 7, body[7] gives QoS 1, and the step to 8 ends
        // the loop.
        at += 2 + (static_cast<std::size_t>(body[at]) << 8 | body[at + 1]);
        if (at < body.size()) {
            qos.push_back(body[at] & 0x03);
        }
        ++at;
    }
    return qos;
}

// 3.9: the SUBACK of a SUBSCRIBE's body, each filter granted or refused.
std::vector<unsigned char> suback(const std::vector<unsigned char>& body, bool refuse) {
    std::vector<unsigned char> codes = requested_qos(body);
    if (refuse) {
        codes.assign(codes.size(), kRefused);
    }
    // The remaining length is written as one byte, which holds for up to 125 filters (2 + 125 =
    // 127). The message id is copied from the request so that the client can match the answer.
    std::vector<unsigned char> packet = {0x90, static_cast<unsigned char>(2 + codes.size()),
                                         body.at(0), body.at(1)};
    packet.insert(packet.end(), codes.begin(), codes.end());
    return packet;
}

// 3.4: the PUBACK of a QoS 1 PUBLISH's body (topic, then message id).
std::vector<unsigned char> puback(const std::vector<unsigned char>& body) {
    // The message id follows the topic: for 00 01 74 00 05 the topic is one byte long, `at` is 3
    // and the answer is 40 02 00 05.
    const std::size_t at = 2 + (static_cast<std::size_t>(body.at(0)) << 8 | body.at(1));
    return {0x40, 0x02, body.at(at), body.at(at + 1)};
}

}  // namespace

ClosingBroker::ClosingBroker(Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int pipe_ends[2];
    // Binding with port 0 lets the kernel choose, and getsockname reads the choice back. The pipe
    // comes last in the chain, so on any failure the listener is the only descriptor to close.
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
    // The byte is never read out, so the pipe stays readable: a read that stops on it returns to
    // serve(), whose next poll sees it too. The descriptors are closed only after the join,
    // because the thread polls them until then.
    const char stop = 0;
    (void)!::write(stop_write_, &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_read_);
    ::close(stop_write_);
}

int ClosingBroker::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool ClosingBroker::wait_for_connections(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return taken_.wait_for(lock, timeout, [&] { return connections_ >= count; });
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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted before the connection is served, so a waiting test wakes while it is still
            // open. Connections queued behind it in the backlog are not counted until they are
            // accepted.
            ++connections_;
        }
        taken_.notify_all();
        serve_connection(client);
        ::close(client);
    }
}

void ClosingBroker::serve_connection(int fd) {
    Packet packet;
    while (read_packet(fd, packet) && answer(fd, packet)) {
    }
}

bool ClosingBroker::answer(int fd, const Packet& packet) {
    // The type is the high half of the first byte: 0x82 >> 4 is 8, a SUBSCRIBE.
    const int type = packet.type_and_flags >> 4;
    if (type == kDisconnect) {
        return false;
    }
    if (mode_ == Mode::kMute) {
        return true;  // reads on, so that it sees the client's close
    }
    if (type == kConnect) {
        return send_all(fd, kConnackAccepted);
    }
    if (mode_ == Mode::kCloseAfterConnack) {
        return false;  // the first refused thing: the close
    }
    if (type == kPingReq) {
        return send_all(fd, kPingResp);
    }
    if (type == kSubscribe && mode_ != Mode::kNoSuback) {
        return send_all(fd, suback(packet.body, mode_ == Mode::kRefuseSubscriptions));
    }
    // The QoS sits in bits 1 and 2: 0x32 gives 1. Only QoS 1 gets a PUBACK; other publishes fall
    // through and are read without an answer.
    const int qos = (packet.type_and_flags >> 1) & 0x03;
    if (type == kPublish && qos == 1 && mode_ != Mode::kNoPuback) {
        return send_all(fd, puback(packet.body));
    }
    return true;
}

bool ClosingBroker::read_packet(int fd, Packet& packet) {
    if (!read_exactly(fd, &packet.type_and_flags, 1)) {
        return false;
    }
    std::size_t remaining = 0;
    unsigned shift = 0;
    for (int i = 0; i < kLengthBytes; ++i) {
        unsigned char byte = 0;
        if (!read_exactly(fd, &byte, 1)) {
            return false;
        }
        // Seven bits per byte, the lowest group first: C1 02 gives 0x41 + (2 << 7) = 321.
        remaining |= static_cast<std::size_t>(byte & 0x7F) << shift;
        shift += 7;
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    packet.body.resize(remaining);
    // A packet without a body, such as PINGREQ, asks for 0 bytes here and succeeds without
    // touching the socket.
    return read_exactly(fd, packet.body.data(), remaining);
}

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
