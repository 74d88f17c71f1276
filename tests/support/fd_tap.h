// A live tap on a file descriptor (1 or 2): what any thread writes there goes
// into a pipe read by a thread of the tap, so lines can be awaited while they
// come. The text is written to the real descriptor again when the tap goes.
// Every look at what has come first catches up: it writes a mark through the
// descriptor and waits until the reader has seen it, so whatever was written
// before the look is counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class FdTap {
  public:
    using Clock = std::chrono::steady_clock;

    explicit FdTap(int fd);
    ~FdTap();
    FdTap(const FdTap&) = delete;
    FdTap& operator=(const FdTap&) = delete;

    // Waits until `count` lines contain `text`. The default bound is for a
    // line that must come, also on a loaded machine under a sanitizer.
    bool wait_for(const std::string& text, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The number of lines that contain `text`.
    std::size_t count(const std::string& text);
    // The arrival times of the lines that contain `text`.
    std::vector<Clock::time_point> times_of(const std::string& text);
    // The complete lines so far, each without its newline.
    std::vector<std::string> lines();
    // Everything so far, the unfinished line included.
    std::string text();

  private:
    void read_all();
    void take_line(Clock::time_point when, std::string line);
    void flush_streams();
    void catch_up();

    int fd_;
    int saved_ = -1;
    int read_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable grown_;
    std::string all_;                                               // guarded by mutex_
    std::string partial_;                                           // guarded by mutex_
    std::vector<std::pair<Clock::time_point, std::string>> lines_;  // guarded by mutex_
    unsigned long marks_sent_ = 0;                                  // guarded by mutex_
    unsigned long marks_seen_ = 0;                                  // guarded by mutex_
    std::thread reader_;
};

}  // namespace testsupport
