// testsupport::RenameWatch: watches a directory (inotify, IN_MOVED_TO) for a
// file renamed into place under one name, as the state file is written, so
// that a test or a benchmark waits for that write instead of polling.
//
// Owns its inotify descriptor, closed with the object. One thread at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace testsupport {

class RenameWatch {
  public:
    // Watches `directory` for renames onto `name`. Throws std::runtime_error
    // when it cannot.
    RenameWatch(const std::string& directory, std::string name);
    ~RenameWatch();
    RenameWatch(const RenameWatch&) = delete;
    RenameWatch& operator=(const RenameWatch&) = delete;

    // Waits for the next rename onto the name since the last one taken (or
    // the watch's start); when it was seen, none at the deadline.
    std::optional<std::chrono::steady_clock::time_point> next(std::chrono::milliseconds timeout);

  private:
    // Whether the events waiting name the file; reads them all.
    bool read_events();

    const std::string name_;
    int fd_ = -1;
};

}  // namespace testsupport
