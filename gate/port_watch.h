// Reading the gate bus's device with an eye on its loss, and the back-off of
// the attempts to open it again. The device is gone when its readiness test
// reports a hang-up or an error, when a read finds the end of the file right
// after the device was reported readable (what a pseudo-terminal whose other
// side closed and a hung-up tty give), or when a read or write fails with
// EIO, ENXIO or ENODEV. A read of nothing with nothing reported readable is
// just a quiet bus. Used by the polling loop (main thread); no lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "gate/clock.h"

namespace kelvo {
class Uart;
}

namespace gate {

// Whether a failed read or write with `error` (an errno value) means that the
// device is gone.
bool device_gone(int error);

struct PortRead {
    std::size_t count = 0;            // bytes read
    std::optional<std::string> lost;  // the device is gone: why
};

// One look at `port` without waiting: what was waiting, at most `size`
// bytes into `buffer`, or why the device is gone.
PortRead read_port(kelvo::Uart& port, unsigned char* buffer, std::size_t size);

// When to try opening the device again: 1 s after it was lost, then each
// wait twice the one before, up to 30 s.
class ReopenSchedule {
  public:
    static constexpr Clock::duration kFirstDelay = std::chrono::seconds(1);
    static constexpr Clock::duration kLongestDelay = std::chrono::seconds(30);

    // The device went away (or never opened) at `now`.
    void lost(Clock::time_point now);
    bool due(Clock::time_point now) const { return now >= next_try_; }
    // An attempt at `now` failed.
    void failed(Clock::time_point now);

  private:
    Clock::duration delay_ = kFirstDelay;
    Clock::time_point next_try_{};
};

}  // namespace gate
