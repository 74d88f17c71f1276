// Tells systemd how the service is doing, through its notification socket:
// that it is ready, that its polling loop still makes progress (the
// watchdog), and a short human status line. Each message is one datagram to
// the AF_UNIX socket that $NOTIFY_SOCKET names, as systemd documents the
// protocol. Does nothing when the service was not started by systemd with a
// notification socket (NOTIFY_SOCKET unset or not an address).
//
// Used by the polling loop alone (main thread); no lock.
#pragma once

#include <chrono>
#include <string>

namespace tools {

class SystemdNotifier {
  public:
    using Clock = std::chrono::steady_clock;

    // Reads the environment once: NOTIFY_SOCKET, and the watchdog interval
    // (WATCHDOG_USEC, when WATCHDOG_PID is unset or this process).
    SystemdNotifier();

    // Whether there is anyone to tell.
    bool enabled() const { return !address_.empty(); }

    // "READY=1", once.
    void ready();
    // "WATCHDOG=1" when a third of the watchdog interval has passed since
    // the last one, so that systemd hears from the loop at least twice per
    // interval. Nothing without a watchdog.
    void keep_alive(Clock::time_point now);
    // Whether the status line is to be looked at again: every 100 ms.
    bool status_due(Clock::time_point now);
    // "STATUS=" and `text`, when it differs from the last one sent.
    void status(const std::string& text);

  private:
    void notify(const std::string& message);

    std::string address_;  // the bytes of sun_path; empty: nobody to tell
    Clock::duration ping_every_ = Clock::duration::zero();  // zero: no watchdog
    Clock::time_point last_ping_{};
    Clock::time_point last_status_look_{};
    bool ready_sent_ = false;
    std::string last_status_;
};

}  // namespace tools
