#include "tools/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tools {

namespace {

constexpr int kPingsPerInterval = 3;
constexpr auto kStatusLookEvery = std::chrono::milliseconds(100);

// The bytes of sun_path for the address in NOTIFY_SOCKET: an absolute path,
// or an abstract name written with "@" in place of its leading NUL. Empty
// when unset, or when it is neither or does not fit.
std::string socket_address(const char* text) {
    std::string address = text != nullptr ? text : "";
    const std::size_t room = sizeof(sockaddr_un::sun_path);
    if (address.size() > 1 && address[0] == '/' && address.size() < room) {
        return address;
    }
    if (address.size() > 1 && address[0] == '@' && address.size() <= room) {
        address[0] = '\0';
        return address;
    }
    return {};
}

// A whole unsigned decimal number; nothing for anything else.
std::optional<std::uint64_t> decimal(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    const char* end = text + std::strlen(text);
    std::uint64_t value = 0;
    const auto [rest, error] = std::from_chars(text, end, value);
    if (error != std::errc() || rest != end) {
        return std::nullopt;
    }
    return value;
}

// A third of the watchdog interval in WATCHDOG_USEC, when WATCHDOG_PID is
// unset or names this process; zero for no watchdog, also when either is not
// a number or the interval is zero or beyond the clock's range.
SystemdNotifier::Clock::duration ping_interval() {
    const char* pid_text = std::getenv("WATCHDOG_PID");
    if (pid_text != nullptr && decimal(pid_text) != static_cast<std::uint64_t>(::getpid())) {
        return SystemdNotifier::Clock::duration::zero();
    }
    const std::optional<std::uint64_t> usec = decimal(std::getenv("WATCHDOG_USEC"));
    constexpr auto kLongest = std::chrono::duration_cast<std::chrono::microseconds>(
        SystemdNotifier::Clock::duration::max());
    if (!usec || *usec > static_cast<std::uint64_t>(kLongest.count())) {
        return SystemdNotifier::Clock::duration::zero();
    }
    return std::chrono::duration_cast<SystemdNotifier::Clock::duration>(
               std::chrono::microseconds(*usec)) /
           kPingsPerInterval;
}

// One datagram to the socket at `address`, its length exactly the address's
// bytes. A notification that cannot be sent is dropped without a word.
void send_datagram(const std::string& address, const std::string& message) {
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, address.data(), address.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    while (::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&to), size) < 0 &&
           errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace

SystemdNotifier::SystemdNotifier() : address_(socket_address(std::getenv("NOTIFY_SOCKET"))) {
    if (enabled()) {
        ping_every_ = ping_interval();
    }
}

void SystemdNotifier::ready() {
    if (ready_sent_) {
        return;
    }
    ready_sent_ = true;
    notify("READY=1");
}

void SystemdNotifier::keep_alive(Clock::time_point now) {
    if (ping_every_ == Clock::duration::zero() || now - last_ping_ < ping_every_) {
        return;
    }
    last_ping_ = now;
    notify("WATCHDOG=1");
}

bool SystemdNotifier::status_due(Clock::time_point now) {
    if (now - last_status_look_ < kStatusLookEvery) {
        return false;
    }
    last_status_look_ = now;
    return true;
}

void SystemdNotifier::status(const std::string& text) {
    if (text == last_status_) {
        return;
    }
    last_status_ = text;
    notify("STATUS=" + text);
}

void SystemdNotifier::notify(const std::string& message) {
    if (enabled()) {
        send_datagram(address_, message);
    }
}

}  // namespace tools
