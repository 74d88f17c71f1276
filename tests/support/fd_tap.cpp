/*
 * Replaces a descriptor with a pipe whose reader thread splits the output into lines, each with
 * its arrival time. Queries first call catch_up(), which sends a numbered mark through the same
 * pipe and waits until the reader has met it, so that output written earlier has been taken in.
 * The marks are removed from the recorded text. On destruction the descriptor is restored and the
 * collected text is written to it.
 */
#include "support/fd_tap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace testsupport {

namespace {
const char kMark[] = "\x01tap-mark ";
constexpr std::size_t kMarkLength = sizeof kMark - 1;
constexpr auto kCatchUpWait = std::chrono::seconds(5);
}  // namespace

FdTap::FdTap(int fd) : fd_(fd) {
    flush_streams();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    saved_ = ::dup(fd_);
    ::dup2(fds[1], fd_);
    ::close(fds[1]);
    read_fd_ = fds[0];
    reader_ = std::thread(&FdTap::read_all, this);
}

FdTap::~FdTap() {
    flush_streams();
    ::dup2(saved_, fd_);  // the pipe's last writer goes: the reader ends
    ::close(saved_);
    // Once joined, the reader is no longer joinable, so the catch_up() inside text() returns early
    // and writes no mark to the restored descriptor.
    reader_.join();
    ::close(read_fd_);
    const std::string all = text();
    if (!all.empty()) {
        const ssize_t ignored = ::write(fd_, all.data(), all.size());
        (void)ignored;
    }
}

void FdTap::flush_streams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

void FdTap::read_all() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(read_fd_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        // Taken once per read: lines that arrive in one chunk share a time, and a line split over
        // several reads gets that of its last part.
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        partial_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl = partial_.find('\n'); nl != std::string::npos;
             nl = partial_.find('\n')) {
            std::string line = partial_.substr(0, nl);
            partial_.erase(0, nl + 1);
            take_line(now, std::move(line));
        }
        grown_.notify_all();
    }
}

void FdTap::take_line(Clock::time_point when, std::string line) {
    // A mark may land behind the unfinished line of another writer.
    const std::size_t mark = line.find(kMark);
    if (mark != std::string::npos) {
        // For "abc" followed by mark 3, marks_seen_ becomes 3 and "abc" goes back to the front of
        // partial_, where the rest of its line will join it.
        marks_seen_ = std::stoul(line.substr(mark + kMarkLength));
        line.erase(mark);
        if (line.empty()) {
            return;
        }
        partial_.insert(0, line);
        return;
    }
    all_ += line + "\n";
    lines_.emplace_back(when, line);
}

void FdTap::catch_up() {
    flush_streams();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!reader_.joinable()) {
        return;
    }
    // Numbering and writing under the lock keeps the marks in rising order in the pipe.
    const std::string mark = kMark + std::to_string(++marks_sent_) + "\n";
    const unsigned long sent = marks_sent_;
    const ssize_t ignored = ::write(fd_, mark.data(), mark.size());
    (void)ignored;
    // The wait releases the lock, which the reader needs to take in the mark. If the time runs
    // out, the caller goes on with what has been collected.
    grown_.wait_for(lock, kCatchUpWait, [&] { return marks_seen_ >= sent; });
}

std::size_t FdTap::count(const std::string& text) {
    return times_of(text).size();
}

bool FdTap::wait_for(const std::string& text, std::size_t count,
                     std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts finished lines that contain the text, so two occurrences in one line count once.
    return grown_.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (const auto& line : lines_) {
            n += line.second.find(text) != std::string::npos ? 1 : 0;
        }
        return n >= count;
    });
}

std::vector<FdTap::Clock::time_point> FdTap::times_of(const std::string& text) {
    catch_up();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Clock::time_point> times;
    for (const auto& line : lines_) {
        if (line.second.find(text) != std::string::npos) {
            times.push_back(line.first);
        }
    }
    return times;
}

std::vector<std::string> FdTap::lines() {
    catch_up();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> all;
    for (const auto& line : lines_) {
        all.push_back(line.second);
    }
    return all;
}

std::string FdTap::text() {
    catch_up();
    std::lock_guard<std::mutex> lock(mutex_);
    // Includes an unfinished last line, which lines() and times_of() leave out.
    return all_ + partial_;
}

}  // namespace testsupport
