#include "tools/log_line.h"

#include <atomic>

namespace tools {

namespace {
std::atomic<bool> stdout_hex{false};
}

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
    out_ << text_.str() << std::flush;
}

}  // namespace tools
