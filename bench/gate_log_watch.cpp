/*
 * Follows a set of growing log files and notes when a line passing each test first appears in each
 * of them. The constructor opens the files at their ends and puts an inotify watch on each, with
 * files_ and watches_ parallel by index. first_lines reads what has already been added, then
 * alternates between wait_for_growth, which names the files that changed, and take_new_lines,
 * which reads them. Read positions and unfinished lines stay in files_, so a later call carries on
 * where the last one stopped.
 */
#include "bench/gate_log_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "tools/error_text.h"

namespace bench {

namespace {

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + tools::error_text(errno));
}

}  // namespace

GateLogWatch::GateLogWatch(const std::vector<std::string>& paths) {
    // Non-blocking, so that a read of the events cannot hang past the caller's deadline.
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) {
        throw system_error("inotify_init1");
    }
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw system_error("open " + path);
        }
        files_.push_back(File{fd, std::string()});
        ::lseek(fd, 0, SEEK_END);
        const int watch = ::inotify_add_watch(inotify_fd_, path.c_str(), IN_MODIFY);
        if (watch < 0) {
            throw system_error("inotify_add_watch " + path);
        }
        watches_.push_back(watch);
    }
}

GateLogWatch::~GateLogWatch() {
    for (const File& file : files_) {
        ::close(file.fd);
    }
    ::close(inotify_fd_);
}

GateLogWatch::Moments GateLogWatch::first_lines(const std::vector<LineTest>& tests,
                                                WallTime deadline) {
    Moments first(files_.size(), std::vector<std::optional<WallTime>>(tests.size()));
    // Counts the pairs of file and test still open: 3 files and 2 tests give 6. The wait ends
    // early when it reaches 0.
    std::size_t missing = files_.size() * tests.size();
    const WallTime start = std::chrono::system_clock::now();
    for (std::size_t index = 0; index < files_.size(); ++index) {
        // Catches lines written since the last read, including those added before the watch was in
        // place. When they were written is unknown, so they get the time of this call.
        missing -= take_new_lines(files_[index], tests, start, first[index]);
    }
    while (missing > 0 && std::chrono::system_clock::now() < deadline) {
        const std::vector<std::size_t> grown = wait_for_growth(deadline);
        // One moment serves the whole batch: lines are timed by when their growth was noticed, not
        // by anything in their text.
        const WallTime now = std::chrono::system_clock::now();
        for (std::size_t index : grown) {
            missing -= take_new_lines(files_[index], tests, now, first[index]);
        }
    }
    return first;
}

// Reads to the present end of the file and returns how many tests passed for the first time, which
// the caller subtracts from its count of open pairs.
std::size_t GateLogWatch::take_new_lines(File& file, const std::vector<LineTest>& tests,
                                         WallTime now,
                                         std::vector<std::optional<WallTime>>& first) {
    std::size_t passed = 0;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n <= 0) {
            return passed;
        }
        file.partial.append(chunk, static_cast<std::size_t>(n));
        std::size_t line_start = 0;
        for (std::size_t end; (end = file.partial.find('\n', line_start)) != std::string::npos;
             line_start = end + 1) {
            const std::string line = file.partial.substr(line_start, end - line_start);
            for (std::size_t test = 0; test < tests.size(); ++test) {
                // A test that has passed is not tried again, so the earliest moment stays and no
                // pair is counted twice.
                if (!first[test] && tests[test](line)) {
                    first[test] = now;
                    ++passed;
                }
            }
        }
        // Drops the complete lines and keeps the rest: if "tx 04 0" is read now and "3 02" with
        // its newline later, the test sees one whole line.
        file.partial.erase(0, line_start);
    }
}

std::vector<std::size_t> GateLogWatch::wait_for_growth(WallTime deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::system_clock::now());
    pollfd ready{inotify_fd_, POLLIN, 0};
    // The added 1 makes up for the cut to whole milliseconds: 0.4 ms left would become 0 and make
    // the caller spin. The max keeps a passed deadline from giving a negative timeout, which poll
    // takes as endless.
    if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0) + 1)) <= 0) {
        return {};
    }
    alignas(inotify_event) char events[16384];
    const ssize_t n = ::read(inotify_fd_, events, sizeof events);
    std::vector<std::size_t> grown;
    for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        // A file may be listed twice after several changes; its second read then simply finds
        // nothing new.
        const auto watch = std::find(watches_.begin(), watches_.end(), event->wd);
        if (watch != watches_.end()) {
            grown.push_back(static_cast<std::size_t>(watch - watches_.begin()));
        }
        // Events vary in length, with len bytes of name after the fixed part, so the step has to
        // include both.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return grown;
}

}  // namespace bench
