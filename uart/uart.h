// kelvo::Uart: one POSIX serial terminal device in raw mode, with a read that
// never waits and a plain write.
//
// Owns the file descriptor that its constructor opens: -1 when there is no
// port (the open failed), the descriptor otherwise; 0 is a valid descriptor
// like any other. Every operation but the destructor and getFd treats a
// negative descriptor as "no port" and returns -1 without touching the system.
// The destructor closes the descriptor only when the open gave one: it never
// closes a descriptor it did not open.
//
// Failure lines go to standard error through tools::LogLine, the process's
// output lock, with the text that perror(3) would write ("WHAT: REASON").
// The class holds no lock; callers keep two frames from interleaving on the
// wire (the controller's mutex).
#pragma once

#include <termios.h>

namespace kelvo {

// The terminal settings that Uart::setOpt applies, built from all-zero (raw
// mode: no echo, no line editing, no signals, no output processing):
// - CLOCAL | CREAD, the speed both ways (uart_speed), VTIME 5, VMIN 0;
// - the character size: 7 gives CS7, 8 gives CS8, any other number CS5;
// - the parity: 'O' odd, 'E' even, any other character (lower-case 'o' and
//   'e' included) none; with parity also INPCK (never ISTRIP, which would
//   clear bit 7 of every byte);
// - the stop bits: 2 gives two (CSTOPB), any other number one.
termios uart_settings(unsigned long speed, int bits, char parity, int stop);

// The terminal speed for a rate in bits per second: the Bnnn constant of the
// rates 4800 and 19200 to 4000000 that termios names; 9600, every rate below
// 4800 and every rate it does not name give B9600.
speed_t uart_speed(unsigned long speed);

class Uart {
  public:
    // Opens `path` read-write, without becoming its controlling terminal and
    // closed on exec. On failure writes "can't open uart PATH: REASON" on
    // standard error and keeps descriptor -1.
    explicit Uart(const char* path);
    // Whether a failed open writes its line.
    enum OpenFailure { kReportOpenFailure, kQuietOpen };
    // The same; with kQuietOpen a failed open writes nothing (for attempts
    // that are repeated until the device comes back).
    Uart(const char* path, OpenFailure failure);
    // Closes the descriptor when the open gave one (>= 0).
    ~Uart();
    // Closes it now; from then on there is no port (descriptor -1).
    void close();

    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    // Clears the descriptor's status flags, configures the device
    // (uart_settings) and discards pending input and output. 0 on success;
    // -1 when the descriptor is negative (nothing written), when tcgetattr
    // fails ("tcgetattr error: REASON", e.g. on a plain file) or when
    // tcsetattr fails ("set opt error: REASON").
    int setOpt(unsigned long speed, int bits, char parity, int stop);

    // One write(2) of `len` bytes; a short count is returned unchanged. -1 when
    // the descriptor is negative (nothing written); the negative count, after
    // "uart write failed: REASON", when the write fails.
    int write(unsigned char* data, unsigned long len);

    // Reads what is waiting, at most `size` bytes, without waiting. 0 when
    // nothing is waiting; -1 when the descriptor is negative; the negative
    // result of the readiness test or of read(2) when either fails (no line
    // written).
    int read(unsigned char* buf, unsigned long size);

    // The descriptor, -1 when there is no port.
    int getFd() { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace kelvo
