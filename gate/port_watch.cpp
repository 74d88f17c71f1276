#include "gate/port_watch.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "tools/error_text.h"
#include "uart/uart.h"

namespace gate {

namespace {
const char* const kEndOfFile = "end of file";
const char* const kHangUp = "hang-up";
}  // namespace

bool device_gone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

PortRead read_port(kelvo::Uart& port, unsigned char* buffer, std::size_t size) {
    PortRead result;
    pollfd device{port.getFd(), POLLIN, 0};
    if (device.fd < 0 || ::poll(&device, 1, 0) <= 0) {
        return result;
    }
    const bool hung_up = (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    errno = 0;
    const int n = port.read(buffer, size);
    if (n > 0) {
        result.count = static_cast<std::size_t>(n);
        return result;
    }
    if (n < 0 && (hung_up || device_gone(errno))) {
        result.lost = device_gone(errno) ? tools::error_text(errno) : kHangUp;
    } else if (n == 0) {
        result.lost = hung_up ? kHangUp : kEndOfFile;
    } else if (hung_up) {
        result.lost = kHangUp;
    }
    return result;
}

void ReopenSchedule::lost(Clock::time_point now) {
    delay_ = kFirstDelay;
    next_try_ = now + delay_;
}

void ReopenSchedule::failed(Clock::time_point now) {
    delay_ = std::min(delay_ * 2, kLongestDelay);
    next_try_ = now + delay_;
}

}  // namespace gate
