/*
 * Gathers the bytes of single reads in pending_ and cuts off the lines that a newline has
 * completed; the rest waits there for a later read.
 */
#include "sim/input_lines.h"

#include <unistd.h>

#include <cerrno>

#include "tools/error_text.h"

namespace gatesim {

namespace {
constexpr std::size_t kReadSize = 4096;
}

std::vector<std::string> InputLines::take_lines(std::string& error) {
    char buffer[kReadSize];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
        pending_.append(buffer, static_cast<std::size_t>(n));
        return split_lines();
    }
    // Neither of these is an end: fd_ stays, so the caller can poll again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return {};
    }
    if (n < 0) {
        error = tools::error_text(errno);
    }
    fd_ = -1;
    std::vector<std::string> lines = split_lines();
    // After the split no newline is left in pending_, so at the end of "a\nb" it holds just "b".
    if (!pending_.empty()) {
        lines.push_back(pending_);
        pending_.clear();
    }
    return lines;
}

std::vector<std::string> InputLines::split_lines() {
    std::vector<std::string> lines;
    for (auto end = pending_.find('\n'); end != pending_.npos; end = pending_.find('\n')) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        // One '\r' goes at most: "a\r\r\n" gives "a\r".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace gatesim
