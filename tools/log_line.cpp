#include "tools/log_line.h"

#include <atomic>
#include <mutex>

namespace tools {

namespace {
std::atomic<bool> stdout_hex{false};

std::mutex& output_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void set_stdout_hex() {
    stdout_hex.store(true, std::memory_order_relaxed);
}

bool stdout_is_hex() {
    return stdout_hex.load(std::memory_order_relaxed);
}

LogLine::LogLine(std::ostream& out) : out_(out) {
    if (&out == &std::cout && stdout_is_hex()) {
        text_ << std::hex;
    }
}

LogLine::~LogLine() {
    text_ << '\n';
    const std::string line = text_.str();
    std::lock_guard<std::mutex> lock(output_mutex());
    out_ << line << std::flush;
}

}  // namespace tools
