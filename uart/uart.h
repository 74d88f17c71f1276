// kelvo::Uart: one POSIX serial terminal device in raw mode, with a read that
// never waits and a plain write.
//
// Owns the file descriptor: 0 before the open, the descriptor after it, -1 when
// the open failed. Every operation but the destructor and getFd treats a
// negative descriptor as "no port" and returns -1 without touching the system.
// The class holds no lock; callers keep two frames from interleaving on the
// wire (the controller's mutex).
#pragma once

#include <termios.h>

namespace kelvo {

// The terminal settings that Uart::setOpt applies, built from all-zero:
// CLOCAL | CREAD, the character size (7 gives CS7, 8 gives CS8, anything else
// CS5), the parity ('O' odd, 'E' even, any other character none; with parity
// INPCK | ISTRIP), CSTOPB when `stop` is 2, the speed both ways, VTIME 5, VMIN 0.
termios uart_settings(unsigned long speed, int bits, char parity, int stop);

// The terminal speed for a rate in bits per second; unknown rates, 9600 and
// rates below it give B9600.
speed_t uart_speed(unsigned long speed);

class Uart {
  public:
    // Opens `path` read-write without becoming its controlling terminal. On
    // failure writes "can't open uart PATH: REASON" on standard error and keeps
    // descriptor -1.
    explicit Uart(const char* path);
    // Closes the descriptor when it is greater than 0.
    ~Uart();

    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    // Configures the device (uart_settings) and discards pending input and
    // output. 0 on success; -1 when the descriptor is negative, when tcgetattr
    // fails (perror "tcgetattr error", e.g. a plain file) or when tcsetattr
    // fails (perror "set opt error").
    int setOpt(unsigned long speed, int bits, char parity, int stop);

    // One write(2) of `len` bytes; a short count is returned unchanged. -1 when
    // the descriptor is negative; the negative count, after perror
    // "uart write failed", when the write fails.
    int write(unsigned char* data, unsigned long len);

    // Reads what is waiting, at most `size` bytes, without waiting. 0 when
    // nothing is waiting; -1 when the descriptor is negative; the negative
    // result of the readiness test or of read(2) when either fails.
    int read(unsigned char* buf, unsigned long size);

    int getFd() { return fd_; }

  private:
    int fd_ = 0;
};

}  // namespace kelvo
