#include "uart/uart.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/log_line.h"

namespace kelvo {

namespace {

constexpr cc_t kReadTimeoutDeciseconds = 5;

struct SpeedEntry {
    unsigned long rate;
    speed_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    {4800, B4800},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t character_size(int bits) {
    switch (bits) {
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            return CS5;
    }
}

}  // namespace

speed_t uart_speed(unsigned long speed) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.rate == speed) {
            return entry.code;
        }
    }
    return B9600;
}

termios uart_settings(unsigned long speed, int bits, char parity, int stop) {
    termios settings;
    std::memset(&settings, 0, sizeof settings);
    settings.c_cflag = CLOCAL | CREAD | character_size(bits);
    if (parity == 'O') {
        settings.c_cflag |= PARENB | PARODD;
        settings.c_iflag |= INPCK | ISTRIP;
    } else if (parity == 'E') {
        settings.c_cflag |= PARENB;
        settings.c_iflag |= INPCK | ISTRIP;
    }
    cfsetispeed(&settings, uart_speed(speed));
    cfsetospeed(&settings, uart_speed(speed));
    if (stop == 2) {
        settings.c_cflag |= CSTOPB;
    }
    settings.c_cc[VTIME] = kReadTimeoutDeciseconds;
    settings.c_cc[VMIN] = 0;
    return settings;
}

Uart::Uart(const char* path) {
    fd_ = ::open(path, O_RDWR | O_NOCTTY);
    if (fd_ < 0) {
        const int err = errno;
        tools::LogLine(std::cerr) << "can't open uart " << path << ": " << std::strerror(err);
    }
}

Uart::~Uart() {
    if (fd_ > 0) {
        ::close(fd_);
    }
}

int Uart::setOpt(unsigned long speed, int bits, char parity, int stop) {
    if (fd_ < 0) {
        return -1;
    }
    ::fcntl(fd_, F_SETFL, 0);
    termios current;
    if (::tcgetattr(fd_, &current) != 0) {
        std::perror("tcgetattr error");
        return -1;
    }
    ::tcflush(fd_, TCIOFLUSH);
    const termios settings = uart_settings(speed, bits, parity, stop);
    if (::tcsetattr(fd_, TCSANOW, &settings) != 0) {
        std::perror("set opt error");
        return -1;
    }
    ::tcflush(fd_, TCIFLUSH);
    return 0;
}

int Uart::write(unsigned char* data, unsigned long len) {
    if (fd_ < 0) {
        return -1;
    }
    const ssize_t count = ::write(fd_, data, len);
    if (count < 0) {
        std::perror("uart write failed");
    }
    return static_cast<int>(count);
}

int Uart::read(unsigned char* buf, unsigned long size) {
    if (fd_ < 0) {
        return -1;
    }
    // poll instead of select: a descriptor above FD_SETSIZE stays usable.
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, 0);
    if (ready <= 0) {
        return ready;
    }
    return static_cast<int>(::read(fd_, buf, size));
}

}  // namespace kelvo
