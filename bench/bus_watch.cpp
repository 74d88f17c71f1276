#include "bench/bus_watch.h"

#include <poll.h>
#include <unistd.h>

namespace bench {

namespace {
// How soon the thread notices that it is to stop.
constexpr int kStopCheckMs = 20;
}  // namespace

BusWatch::BusWatch() : thread_(&BusWatch::watch, this) {}

BusWatch::~BusWatch() {
    stopping_ = true;
    thread_.join();
}

void BusWatch::watch() {
    unsigned char buffer[256];
    while (!stopping_) {
        pollfd ready{pty_.master_fd(), POLLIN, 0};
        if (::poll(&ready, 1, kStopCheckMs) <= 0) {
            continue;
        }
        const Clock::time_point now = Clock::now();
        const ssize_t n = ::read(pty_.master_fd(), buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (ssize_t i = 0; i < n; ++i) {
            arrived_.emplace_back(now, buffer[i]);
        }
        grown_.notify_all();
    }
}

std::optional<BusWatch::Frame> BusWatch::next(std::size_t size, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!grown_.wait_for(lock, timeout, [&] { return arrived_.size() >= size; })) {
        return std::nullopt;
    }
    Frame frame{arrived_.front().first, {}};
    for (std::size_t i = 0; i < size; ++i) {
        frame.bytes.push_back(arrived_.front().second);
        arrived_.pop_front();
    }
    return frame;
}

void BusWatch::drain(std::chrono::milliseconds quiet) {
    std::unique_lock<std::mutex> lock(mutex_);
    do {
        arrived_.clear();
    } while (grown_.wait_for(lock, quiet, [&] { return !arrived_.empty(); }));
}

}  // namespace bench
