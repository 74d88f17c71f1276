#include "uart/uart.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/error_text.h"
#include "tools/log_line.h"
#include "tools/printable.h"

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

// Writes "WHAT: REASON" for errno on standard error, the line perror(3) would
// write, under the output lock.
void report_failure(const char* what, tools::Priority priority) {
    const int err = errno;
    tools::LogLine(std::cerr, priority) << what << ": " << tools::error_text(err);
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
    // All-zero is raw mode: c_lflag without ICANON, ECHO or ISIG (bytes are
    // handed over as they come, none is echoed or turns into a signal),
    // c_oflag without OPOST (bytes go out unchanged), c_iflag without IXON,
    // ICRNL or BRKINT (no flow control, no translation of CR, a break is no
    // signal).
    termios settings;
    std::memset(&settings, 0, sizeof settings);
    // CLOCAL: the line has no modem; ignore its control lines (no wait for a
    // carrier, no hang-up when there is none). CREAD: enable the receiver.
    settings.c_cflag = CLOCAL | CREAD | character_size(bits);
    // PARENB: generate and check a parity bit; PARODD: odd rather than even.
    // INPCK: check the parity of what comes in. Never ISTRIP, which would
    // clear the eighth bit of every byte received: a Modbus byte has eight
    // data bits with or without parity.
    if (parity == 'O') {
        settings.c_cflag |= PARENB | PARODD;
        settings.c_iflag |= INPCK;
    } else if (parity == 'E') {
        settings.c_cflag |= PARENB;
        settings.c_iflag |= INPCK;
    }
    // The same speed in both directions.
    cfsetispeed(&settings, uart_speed(speed));
    cfsetospeed(&settings, uart_speed(speed));
    // CSTOPB: two stop bits; without it, one.
    if (stop == 2) {
        settings.c_cflag |= CSTOPB;
    }
    // VMIN 0 with VTIME > 0: a read(2) returns as soon as a byte is there, or
    // with nothing after VTIME tenths of a second.
    settings.c_cc[VTIME] = kReadTimeoutDeciseconds;
    settings.c_cc[VMIN] = 0;
    return settings;
}

Uart::Uart(const char* path) : Uart(path, kReportOpenFailure) {}

Uart::Uart(const char* path, OpenFailure failure) {
    // O_NOCTTY: a terminal device opened here never becomes the process's
    // controlling terminal. O_CLOEXEC: a program the process executes does
    // not inherit the bus.
    fd_ = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 && failure == kReportOpenFailure) {
        const int err = errno;
        tools::LogLine(std::cerr, tools::Priority::kError)
            << "can't open uart " << tools::printable(path) << ": " << tools::error_text(err);
    }
}

Uart::~Uart() {
    close();
}

void Uart::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int Uart::setOpt(unsigned long speed, int bits, char parity, int stop) {
    if (fd_ < 0) {
        return -1;
    }
    // Status flags all cleared (O_NONBLOCK among them): reads and writes
    // block. The descriptor flag FD_CLOEXEC stays.
    ::fcntl(fd_, F_SETFL, 0);
    termios current;
    if (::tcgetattr(fd_, &current) != 0) {
        report_failure("tcgetattr error", tools::Priority::kError);
        return -1;
    }
    // Bytes left from before belong to no exchange of ours.
    ::tcflush(fd_, TCIOFLUSH);
    // TCSANOW: the settings apply at once.
    const termios settings = uart_settings(speed, bits, parity, stop);
    if (::tcsetattr(fd_, TCSANOW, &settings) != 0) {
        report_failure("set opt error", tools::Priority::kError);
        return -1;
    }
    // Input that came under the old settings is dropped too.
    ::tcflush(fd_, TCIFLUSH);
    return 0;
}

int Uart::write(unsigned char* data, unsigned long len) {
    if (fd_ < 0) {
        return -1;
    }
    const ssize_t count = ::write(fd_, data, len);
    if (count < 0) {
        report_failure("uart write failed", tools::Priority::kWarning);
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
