/*
 * Moves bus bytes through one non-blocking descriptor, which comes either from a new
 * pseudo-terminal or from opening a device. Both factories put the object in a unique_ptr before
 * setting up the terminal, so a failure there is cleaned up by the destructor, which runs unplug.
 * plug_in records the slave's name as its last step, and unplug removes the link only if it still
 * leads to that name. A terminal that was only half set up, or a device, therefore leaves the path
 * alone.
 */
#include "sim/bus_port.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iostream>

#include "tools/error_text.h"
#include "tools/log_line.h"

namespace gatesim {

namespace {

// Reads errno, so it must run before any call that may change it; plug_in builds its message
// before closing the descriptors.
std::string failure(const std::string& what) {
    return what + ": " + tools::error_text(errno);
}

void make_raw(termios& attributes) {
    ::cfmakeraw(&attributes);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    attributes.c_cflag |= CLOCAL | CREAD;
}

bool replace_stale_link(const std::string& path, std::string& error) {
    struct stat status;
    // lstat looks at the link itself, so a link whose terminal is gone is still found. If lstat
    // fails, the symlink call that follows reports any real problem with the path.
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
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

BusPort::BusPort(int fd, std::string path, bool linked)
    : fd_(fd), path_(std::move(path)), linked_(linked) {}

std::unique_ptr<BusPort> BusPort::open_linked(const std::string& link_path, std::string& error) {
    std::unique_ptr<BusPort> port(new BusPort(-1, link_path, true));
    if (!port->plug_in(error)) {
        return nullptr;
    }
    return port;
}

bool BusPort::plug_in(std::string& error) {
    char name[PATH_MAX] = {};
    if (::openpty(&fd_, &slave_fd_, name, nullptr, nullptr) != 0) {
        fd_ = slave_fd_ = -1;
        error = failure("openpty");
        return false;
    }
    termios attributes;
    ::tcgetattr(slave_fd_, &attributes);
    // Without raw mode the terminal would echo the simulator's own bytes back to it and translate
    // some byte values.
    make_raw(attributes);
    ::tcsetattr(slave_fd_, TCSANOW, &attributes);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (!replace_stale_link(path_, error)) {
        close_descriptors();
        return false;
    }
    if (::symlink(name, path_.c_str()) != 0) {
        error = failure("symlink " + path_);
        close_descriptors();
        return false;
    }
    slave_name_ = name;
    return true;
}

void BusPort::unplug() {
    if (!slave_name_.empty() && link_target(path_) == slave_name_) {
        ::unlink(path_.c_str());
    }
    slave_name_.clear();
    close_descriptors();
}

void BusPort::close_descriptors() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (slave_fd_ >= 0) {
        ::close(slave_fd_);
    }
    // With both at -1, a second call closes nothing, so the destructor may follow an unplug.
    fd_ = slave_fd_ = -1;
}

std::unique_ptr<BusPort> BusPort::open_device(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = failure("open " + path);
        return nullptr;
    }
    std::unique_ptr<BusPort> port(new BusPort(fd, path, false));
    termios attributes;
    // A path that is not a terminal fails here and is used as it is.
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
    unplug();
}

std::optional<Bytes> BusPort::read_available(std::size_t most, std::string& error) {
    Bytes bytes(most);
    const ssize_t n = ::read(fd_, bytes.data(), bytes.size());
    if (n > 0) {
        bytes.resize(static_cast<std::size_t>(n));
        return bytes;
    }
    // EAGAIN means only that nothing has arrived yet, so it yields an empty result and not an
    // error.
    if (n < 0 && errno == EAGAIN) {
        return Bytes();
    }
    error = n == 0 ? path_ + " hung up" : failure("read " + path_);
    return std::nullopt;
}

void BusPort::write_bytes(const Bytes& bytes) {
    if (!plugged()) {
        return;
    }
    std::size_t done = 0;
    // A write may take only part of the bytes: if 4 of 7 go out and the next write fails, 3 are
    // reported lost.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            const std::string why = n < 0 ? tools::error_text(errno) : "nothing written";
            tools::LogLine(std::cerr)
                << "gate-sim: " << bytes.size() - done << " bytes lost on the bus: " << why;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace gatesim
