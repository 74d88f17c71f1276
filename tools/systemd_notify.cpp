#include "tools/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace tools {

namespace {
constexpr int kPingsPerInterval = 3;
constexpr auto kStatusLookEvery = std::chrono::milliseconds(100);
}  // namespace

SystemdNotifier::SystemdNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    enabled_ = socket != nullptr && *socket != '\0';
    std::uint64_t interval_us = 0;
    if (enabled_ && sd_watchdog_enabled(0, &interval_us) > 0 && interval_us > 0) {
        ping_every_ = std::chrono::microseconds(interval_us / kPingsPerInterval);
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
    if (enabled_) {
        sd_notify(0, message.c_str());
    }
}

}  // namespace tools
