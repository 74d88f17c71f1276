// A supervisor's notification socket, as systemd binds one for a service: an
// AF_UNIX datagram socket bound to a path or, for a name that begins with
// "@", to that abstract name (the "@" standing for its leading NUL, the
// address exactly as long as the name). A thread of its own reads every
// datagram as it comes, so that a sender never waits on a full queue; the
// destructor stops and joins it and removes a path. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class NotifySocket {
  public:
    // Binds `name`, the value for NOTIFY_SOCKET. Throws std::runtime_error.
    explicit NotifySocket(const std::string& name);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& name() const { return name_; }

    // Waits until a datagram equal to `message` has come since the last
    // take(); false at the deadline.
    bool wait_for(const std::string& message, std::chrono::milliseconds timeout);
    // The datagrams since the last take(), in the order of arrival.
    std::vector<std::string> take();

  private:
    void read_all();

    std::string name_;
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> messages_;  // guarded by mutex_
    bool stopping_ = false;              // guarded by mutex_
    std::thread reader_;
};

}  // namespace testsupport
