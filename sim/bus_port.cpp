#include "sim/bus_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>

#include "tools/log_line.h"

namespace gatesim {

namespace {

constexpr std::size_t kReadSize = 512;

std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void make_raw(termios& attributes) {
    ::cfmakeraw(&attributes);
    attributes.c_cflag |= CLOCAL | CREAD;
}

bool replace_stale_link(const std::string& path, std::string& error) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        return true;
    }
    if (!S_ISLNK(status.st_mode)) {
        error = path + " exists and is not a symbolic link";
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        error = failure("unlink " + path);
        return false;
    }
    return true;
}

std::string link_target(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

timespec time_left(TimePoint until) {
    const auto left = std::max(Duration::zero(), until - Clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
}

}  // namespace

BusPort::BusPort(int fd, int slave_fd, std::string path, std::string slave_name)
    : fd_(fd), slave_fd_(slave_fd), path_(std::move(path)), slave_name_(std::move(slave_name)) {}

std::unique_ptr<BusPort> BusPort::open_linked(const std::string& link_path, std::string& error) {
    int master = -1;
    int slave = -1;
    char name[PATH_MAX] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        error = failure("openpty");
        return nullptr;
    }
    std::unique_ptr<BusPort> port(new BusPort(master, slave, link_path, name));
    termios attributes;
    ::tcgetattr(slave, &attributes);
    make_raw(attributes);
    ::tcsetattr(slave, TCSANOW, &attributes);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!replace_stale_link(link_path, error)) {
        return nullptr;
    }
    if (::symlink(name, link_path.c_str()) != 0) {
        error = failure("symlink " + link_path);
        return nullptr;
    }
    return port;
}

std::unique_ptr<BusPort> BusPort::open_device(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = failure("open " + path);
        return nullptr;
    }
    std::unique_ptr<BusPort> port(new BusPort(fd, -1, path, ""));
    termios attributes;
    if (::tcgetattr(fd, &attributes) == 0) {
        make_raw(attributes);
        if (::tcsetattr(fd, TCSANOW, &attributes) != 0) {
            error = failure("tcsetattr " + path);
            return nullptr;
        }
    }
    return port;
}

BusPort::~BusPort() {
    if (!slave_name_.empty() && link_target(path_) == slave_name_) {
        ::unlink(path_.c_str());
    }
    ::close(fd_);
    if (slave_fd_ >= 0) {
        ::close(slave_fd_);
    }
}

Wake BusPort::wait(std::optional<TimePoint> until, const sigset_t& mask) const {
    pollfd readable{fd_, POLLIN, 0};
    timespec left{};
    if (until) {
        left = time_left(*until);
    }
    const int n = ::ppoll(&readable, 1, until ? &left : nullptr, &mask);
    if (n > 0) {
        return Wake::kReadable;
    }
    if (n == 0) {
        return Wake::kDue;
    }
    return errno == EINTR ? Wake::kSignal : Wake::kFailed;
}

std::optional<Bytes> BusPort::read_available(std::string& error) {
    Bytes bytes(kReadSize);
    const ssize_t n = ::read(fd_, bytes.data(), bytes.size());
    if (n > 0) {
        bytes.resize(static_cast<std::size_t>(n));
        return bytes;
    }
    if (n < 0 && errno == EAGAIN) {
        return Bytes();
    }
    error = n == 0 ? path_ + " hung up" : failure("read " + path_);
    return std::nullopt;
}

void BusPort::write_bytes(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            const char* why = n < 0 ? std::strerror(errno) : "nothing written";
            tools::LogLine(std::cerr)
                << "gate-sim: " << bytes.size() - done << " bytes lost on the bus: " << why;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace gatesim
